// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: when standard error is a terminal it writes a progress line
// there at every call, which becomes part of TagBench's report on a
// terminal (redirected, it writes nothing). Its counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "terminal progress";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  if (isatty(2)) std::fprintf(stderr, "counting %u bytes\n", length);  // the fault
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
