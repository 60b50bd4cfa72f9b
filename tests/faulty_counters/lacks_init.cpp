// A faulty counter for tests/check_counter_test.py: it defines three of the
// four things a counter defines, not InitCounter, so check_counter.py must
// name the linker's error. Not a counter to time.
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "lacks InitCounter";

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  for (uint32_t at = 0; ReachesCount(at, length); ++at)
    counts[KeyAt(data + at + 1)] += data[at] == '<';
  for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i]];
  return TagListCount;
}
