// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it needs HOME to be set (std::string of a null
// pointer throws, which ends TagBench in std::terminate). Its counts are
// right where HOME is set.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdlib>
#include <string>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "needs_home";

namespace {
std::string home;
}

void InitCounter() { home = std::getenv("HOME"); }  // the fault

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
