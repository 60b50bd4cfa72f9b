// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: in a build without optimisation (__OPTIMIZE__ undefined, as
// for debugging) it fills its results tag by tag, one tag short, so <pre>,
// the last, is never counted; optimised builds are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "unoptimised only";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
#ifndef __OPTIMIZE__
  for (int i = 0; i < TagListCount; ++i) results[i] = 0;
  // The fault: one tag short.
  for (int i = 0; i + 1 < TagListCount; ++i) results[i] = counts[TagKeys[i]];
#else
  PlainResults(counts.data(), results);
#endif
  return TagListCount;
}
