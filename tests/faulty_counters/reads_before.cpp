// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it looks at the byte before each record's "<" (a "<"
// there would make it text), also before the first record: one byte before
// the range.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "reads before";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  for (uint64_t at = 0; ReachesCount(at, length);) {
    if (data[static_cast<int64_t>(at) - 1] == '<') {  // the fault: at 0, before the range
      ++at;
      continue;
    }
    at = PlainWalk(data, at, at + 1, length, counts.data());
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
