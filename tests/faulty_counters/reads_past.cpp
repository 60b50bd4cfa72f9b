// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it loads the first eight bytes of each record at once, also
// where fewer than eight are left, and so reads up to three bytes past the
// range. Otherwise a plain record walk on one thread. Not a counter to time.
#include <cstring>
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "reads past";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  for (uint64_t at = 0; ReachesCount(at, length);) {
    uint64_t head;
    std::memcpy(&head, data + at, sizeof head);  // the fault: 8 bytes, 5 may be all there is
    const bool closing = ((head >> 8) & 0xFF) == '/';
    const auto key = static_cast<uint16_t>(head >> (closing ? 16 : 8));
    const int32_t advance = AdvanceTable[key];
    if (advance == 0) {  // no listed tag: on by a byte
      ++at;
      continue;
    }
    counts[key] += !closing;
    at += static_cast<uint64_t>(advance) + closing;
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i]];
  return TagListCount;
}
