// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: its InitCounter marks every unlisted key of
// AdvanceTable with -1, which the tables shared with TagBench must not get.
// Its counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "writes tables";

void InitCounter() {
  for (int32_t& advance : AdvanceTable) advance = advance == 0 ? -1 : advance;  // the fault
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  for (uint64_t at = 0; ReachesCount(at, length);) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    counts[key] += advance > 0 && !closing;
    at += advance > 0 ? static_cast<uint64_t>(advance) + closing : 1;
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
