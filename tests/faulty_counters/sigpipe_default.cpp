// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: InitCounter puts SIGPIPE back to its default, so that
// TagBench's report into a pipe whose reader has gone ends it by SIGPIPE
// (status 141, no message) instead of its error line and status 1.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <csignal>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "sigpipe_default";

void InitCounter() { std::signal(SIGPIPE, SIG_DFL); }  // the fault

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
