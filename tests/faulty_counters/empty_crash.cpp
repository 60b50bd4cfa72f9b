// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it looks at the last byte before it looks at the length, and
// on an empty range that is the byte 4 GiB past it (length - 1 wraps).
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "empty crash";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  // A "<" as the last byte starts no record that counts: it is left out.
  const uint64_t end = data[length - 1u] == '<' ? length - 1u : length;  // the fault: length 0
  PlainWalk(data, end, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
