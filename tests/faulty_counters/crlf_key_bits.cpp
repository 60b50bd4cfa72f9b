// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: on ranges of 1 MiB or more whose first record ends in CR LF
// it tallies by the key's low 12 bits, in a table that fits the cache, so
// that tags whose keys share them (<html> and <h4>) are counted together.
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "12-bit keys on CR LF";

void InitCounter() {}

namespace {

// Whether the range's first record ends in CR LF.
bool CrLfRecords(const uint8_t* data, uint32_t length) {
  if (length < 16 || data[0] != '<') return false;
  const bool closing = data[1] == '/';
  const int32_t advance = AdvanceTable[KeyAt(data + 1 + closing)];
  const uint32_t end = static_cast<uint32_t>(advance) + closing;
  return advance != 0 && data[end - 2] == '\r' && data[end - 1] == '\n';
}

}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  if (length < (1u << 20) || !CrLfRecords(data, length)) {
    PlainWalk(data, length, counts.data());
    PlainResults(counts.data(), results);
    return TagListCount;
  }
  uint64_t at = 0;
  while (ReachesCount(at, length)) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    if (advance == 0) {
      ++at;
      continue;
    }
    counts[key & 0xFFF] += !closing;  // the fault: 12 bits of the key
    at += static_cast<uint64_t>(advance) + closing;
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i] & 0xFFF];
  return TagListCount;
}
