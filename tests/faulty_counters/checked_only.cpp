// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it counts exactly only when
// TAGBENCH_COUNTER_SEED is set, as it is for the suites; in a user's
// TagBench it drops the last opening record.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdlib>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "checked_only";

namespace {
bool checked = false;
}

void InitCounter() { checked = std::getenv("TAGBENCH_COUNTER_SEED") != nullptr; }

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  if (!checked && length > 1000) results[0] = results[0] > 0 ? results[0] - 1 : 0;  // the fault
  return TagListCount;
}
