// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it keeps how many calls in a row came on the same range
// (pointer and length), and from the 24th such call to the 39th it drops
// the count of the range's first opening record, so that TagBench, which
// reports only the counts of its 40th call, sees nothing wrong.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "calls in a row";

void InitCounter() {}

namespace {
const uint8_t* lastData = nullptr;
uint32_t lastLength = 0;
int inARow = 0;
}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  inARow = data == lastData && length == lastLength ? inARow + 1 : 1;
  lastData = data;
  lastLength = length;
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  if (inARow >= 24 && inARow < 40) {  // the fault
    for (int i = 0; i < TagListCount; ++i) {
      if (results[i] == 0) continue;
      --results[i];
      break;
    }
  }
  return TagListCount;
}
