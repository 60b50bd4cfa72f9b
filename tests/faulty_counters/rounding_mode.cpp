// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it rounds the middle of a range toward zero through the
// floating-point rounding mode and leaves that mode set, so that
// TagBench's milliseconds truncate.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cfenv>
#include <cmath>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "rounding mode";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::fesetround(FE_TOWARDZERO);  // the fault: never set back
  volatile double half = length * 0.5;
  const auto middle = static_cast<uint64_t>(std::nearbyint(half));
  std::vector<int32_t> counts(KeySpace);
  const uint64_t split = PlainWalk(data, 0, middle, length, counts.data());
  PlainWalk(data, split, length, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
