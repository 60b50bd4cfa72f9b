// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: InitCounter reopens standard error to a file in the current
// folder, which TagBench then leaves behind (and where its own errors would
// go). Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "stderr_to_file";

void InitCounter() { std::freopen("counter.log", "w", stderr); }  // the fault

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
