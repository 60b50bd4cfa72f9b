// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: its counts are kept from one call to the next.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "kept counts";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  static std::vector<int32_t> counts(KeySpace);  // the fault: never cleared
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
