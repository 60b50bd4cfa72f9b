// A correct counter for tests/check_counter_test.py, which check_counter.py
// must accept on a busy machine too: it is about a hundred times slower
// than the default counter, making every tag's key from its text at
// every byte. Not a counter to time.
#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "slow";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  for (int tag = 0; tag < TagListCount; ++tag) results[tag] = 0;
  for (uint32_t at = 0; ReachesCount(at, length); ++at) {
    // Every tag's key made from its text anew at every byte.
    for (int tag = 0; tag < TagListCount; ++tag)
      results[tag] += (data[at] == '<') & (KeyAt(data + at + 1) == KeyOfTagText(TagList[tag]));
  }
  return TagListCount;
}
