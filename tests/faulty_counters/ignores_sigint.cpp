// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it ignores SIGINT while it counts, so that a Ctrl-C cannot
// cut a count short, and does not put the disposition back, so that
// Ctrl-C no longer stops TagBench.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <csignal>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "ignores SIGINT";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::signal(SIGINT, SIG_IGN);  // the fault: the disposition before is not kept
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
