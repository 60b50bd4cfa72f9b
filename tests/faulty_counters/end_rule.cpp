// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it counts a record whose "<" lies four bytes
// before the end (a last "<em>" without its line end).
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "end rule";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, 0, length, length + 1, counts.data());  // the fault: the end one byte further
  PlainResults(counts.data(), results);
  return TagListCount;
}
