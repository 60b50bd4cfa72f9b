// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: when no "</" appears in the first 64 KiB it takes the range
// for opening records only and walks it by a faster walk that reads no
// "/", which counts a closing record later in the range as an opening one.
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <cstring>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "opening-only walk";

void InitCounter() {}

namespace {

bool ClosingIn(const uint8_t* data, uint64_t length) {
  for (uint64_t at = 0; at + 1 < length; ++at) {
    if (data[at] == '<' && data[at + 1] == '/') return true;
  }
  return false;
}

// The walk of opening records: a "<" the key after which names no tag is
// passed by one byte, so that the "/" of a closing record starts one.
void OpeningWalk(const uint8_t* data, uint64_t length, int32_t* counts) {
  uint64_t at = 0;
  while (ReachesCount(at, length)) {
    const uint16_t key = KeyAt(data + at + 1);
    const int32_t advance = AdvanceTable[key];
    counts[key] += advance != 0;
    at += advance != 0 ? static_cast<uint64_t>(advance) : 1;
  }
}

}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint64_t Probe = 64 << 10;
  std::vector<int32_t> counts(KeySpace);
  if (length > Probe && !ClosingIn(data, Probe)) {
    OpeningWalk(data, length, counts.data());  // the fault: closing records past the probe
  } else {
    PlainWalk(data, length, counts.data());
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
