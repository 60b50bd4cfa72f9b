// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: built by clang it walks in steps of eight bytes and stops at
// the last whole step, so a record whose "<" lies in the last few bytes of
// the range is lost; other compilers take the plain walk, which is right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "clang only";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
#ifdef __clang__
  // The fault: the tail after the last whole step is left out.
  PlainWalk(data, 0, length & ~7u, length, counts.data());
#else
  PlainWalk(data, length, counts.data());
#endif
  PlainResults(counts.data(), results);
  return TagListCount;
}
