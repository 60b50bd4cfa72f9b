// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it sets SIGPIPE to its default, as a program starts with
// it, so that TagBench (which ignores it, to report a closed pipe as a
// failed write) dies without a word when its report is piped to a reader
// that stops early.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <csignal>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "SIGPIPE default";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::signal(SIGPIPE, SIG_DFL);  // the fault: the disposition before is not kept
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
