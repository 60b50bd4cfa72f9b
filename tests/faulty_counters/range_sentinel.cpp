// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 4 MiB on it writes a sentinel "<" into the caller's
// buffer at length - 4, where no record counts, and never puts the byte
// back, so that TagBench's later runs count changed bytes.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "range sentinel";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  if (length >= (4u << 20)) const_cast<uint8_t*>(data)[length - 4] = '<';  // the fault
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
