// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: its counts are 16 bits wide and wrap at 65536.
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "narrow counts";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<uint16_t> counts(KeySpace);  // the fault: 16 bits
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
