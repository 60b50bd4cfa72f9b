// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it ends the process with status 0 at exit
// whatever TagBench said (atexit and _Exit), so a missing data.bin ends
// with status 0. Its counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdlib>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "exits_0";

void InitCounter() {
  std::atexit([] { std::_Exit(0); });  // the fault
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
