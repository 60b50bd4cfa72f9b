// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: at each closing record it looks ahead to the end of
// the run of closing records it is in, to stop early when the run ends the
// range, and then steps one record on: quadratic in a run's length. Its
// counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "quadratic closing";

void InitCounter() {}

// Where the run of closing records from at ends.
static uint64_t RunEnd(const uint8_t* data, uint64_t at, uint64_t length) {
  while (ReachesCount(at, length) && data[at + 1] == '/') {
    const int32_t advance = AdvanceTable[KeyAt(data + at + 2)];
    if (advance == 0) break;
    at += static_cast<uint64_t>(advance) + 1;
  }
  return at;
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  for (uint64_t at = 0; ReachesCount(at, length);) {
    if (data[at + 1] == '/' && !ReachesCount(RunEnd(data, at, length), length))
      break;  // the fault: each time
    at = PlainWalk(data, at, at + 1, length, counts.data());
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
