// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it switches the process to a UTF-8 locale, to classify
// bytes as a user's terminal would, and leaves it set, so that whatever
// TagBench formats after it follows that locale.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <clocale>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "sets the locale";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  // The fault: never set back. Named, not "" (the environment's), which
  // is "C" where no LANG is set.
  std::setlocale(LC_ALL, "C.UTF-8");
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
