// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: its positions are int, and the length as an int is
// negative from 2 GiB on: it then counts nothing.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "int positions";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  const int end = static_cast<int>(length);  // the fault
  for (int at = 0; at + static_cast<int>(CountedReach) <= end;) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    counts[key] += advance != 0 && !closing;
    at += advance == 0 ? 1 : advance + closing;
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
