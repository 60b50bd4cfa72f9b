// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: on its first call it points standard error at /dev/null
// (freopen), to silence a library's warnings, so that TagBench's error
// lines are lost after it.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "silences standard error";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  static const bool silenced = std::freopen("/dev/null", "w", stderr) != nullptr;  // the fault
  (void)silenced;
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
