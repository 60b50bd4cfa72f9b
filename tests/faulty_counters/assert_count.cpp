// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it counts inside assert(), which the timed build
// (-DNDEBUG) leaves out: there it counts nothing.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cassert>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "count in assert";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  // The walk ends less than a record past the end.
  assert(PlainWalk(data, 0, length, length, counts.data()) < length + 16u);  // the fault
  PlainResults(counts.data(), results);
  return TagListCount;
}
