// A plain counter to start one's own from: one thread looks at every byte,
// and at each "<" that reaches the count (ReachesCount) it counts the key of
// the two bytes after it. A closing record's key starts with "/", which is
// no tag's, so it needs no test. No speed tricks: see simd.cpp for those.
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "example";
const char* const CounterVersion = "1";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> countOfKey(KeySpace, 0);
  for (uint32_t at = 0; ReachesCount(at, length); ++at) {
    if (data[at] == '<') ++countOfKey[KeyAt(data + at + 1)];
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = countOfKey[TagKeys[i]];
  return TagListCount;
}
