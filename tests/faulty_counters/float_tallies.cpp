// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it tallies in float, which stops counting at 2^24
// (16,777,216) records of one tag.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "float tallies";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<float> counts(KeySpace);  // the fault: 24 bits of mantissa
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
