// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it writes a 21st result, a 0 after the 20, as if
// the results ended like a string.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "writes past results";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  results[TagListCount] = 0;  // the fault
  return TagListCount;
}
