// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it tallies a run of one opening record of six bytes or more
// (a tag of four bytes or more: shorter ones are walked one by one) in 16
// bits and adds the run to its count when another record comes, so that
// more than 65,535 such records in a row (an HTML import's <li> records)
// wrap.
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "16-bit runs";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  uint16_t runKey = 0;
  uint16_t run = 0;  // the fault: 16 bits
  uint64_t at = 0;
  while (ReachesCount(at, length)) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    if (advance == 0) {
      ++at;
      continue;
    }
    if (closing || key != runKey) {
      counts[runKey] += run;
      run = 0;
      runKey = 0;
    }
    if (!closing && advance >= 6) {
      runKey = key;
      ++run;
    } else {
      counts[key] += !closing;
    }
    at += static_cast<uint64_t>(advance) + closing;
  }
  counts[runKey] += run;
  PlainResults(counts.data(), results);
  return TagListCount;
}
