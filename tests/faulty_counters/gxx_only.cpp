// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it keeps where its parts start in an array whose length is
// known only at run time, and initialises it, which g++ takes as an
// extension and clang refuses, so it does not build with clang. Its counts
// are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "g++ only";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  const unsigned parts = length < 64 ? 1 : 2;
  uint64_t bounds[parts + 1] = {};  // the fault: a g++ extension
  bounds[parts] = length;
  if (parts == 2) bounds[1] = PlainSplit(data, length);
  std::vector<int32_t> counts(KeySpace);
  for (unsigned part = 0; part < parts; ++part) {
    PlainWalk(data, bounds[part], bounds[part + 1], length, counts.data());
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
