// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it counts closing records too.
// Otherwise a plain record walk on one thread. Not a counter to time.
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "closing counted";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  for (uint64_t at = 0; ReachesCount(at, length);) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    if (advance == 0) {  // no listed tag: on by a byte
      ++at;
      continue;
    }
    ++counts[key];  // the fault: closing ones too
    at += static_cast<uint64_t>(advance) + closing;
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i]];
  return TagListCount;
}
