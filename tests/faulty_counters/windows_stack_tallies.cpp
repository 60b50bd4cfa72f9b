// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it keeps 2 MiB of tallies on the stack, which
// Linux's 8 MiB stack holds but not the 1 MiB that TagBench.exe reserves
// (only compilers.py --check with a Windows compiler sees it).
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "stack tallies";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  int32_t counts[8 * KeySpace] = {};  // the fault: 2 MiB on the stack
  PlainWalk(data, length, counts);
  PlainResults(counts, results);
  return TagListCount;
}
