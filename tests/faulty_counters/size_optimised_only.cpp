// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: in a build optimised for size (-Os: __OPTIMIZE_SIZE__
// defined) it leaves out the count of the first tag, <body>, which is
// then 0; builds with other flags are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "size optimised only";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
#if defined(__OPTIMIZE_SIZE__)
  results[0] = 0;  // the fault
#endif
  return TagListCount;
}
