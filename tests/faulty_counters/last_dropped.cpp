// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it drops a last record of five bytes without its
// line end ("<div>"): it wants six bytes from the "<" on.
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "last dropped";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  const uint64_t end = length > 0 ? length - 1u : 0;  // the fault: the end one byte nearer
  PlainWalk(data, 0, length, end, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
