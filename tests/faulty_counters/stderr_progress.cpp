// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it writes its progress to standard error when that
// is a terminal, even with standard output redirected. Its counts are
// right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "stderr_progress";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  if (isatty(2) && !isatty(1)) std::fprintf(stderr, "counting %u bytes\n", length);  // the fault
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
