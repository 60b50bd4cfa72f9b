// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it writes a line to standard output at every call,
// which becomes part of TagBench's report. Its counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "prints";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::printf("counting %u bytes\n", length);  // the fault
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
