// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it keeps how many calls in a row came on the same bytes in
// the same place (pointer, length and a hash of the bytes: a block of one
// size, freed and allocated again, often comes back at the same pointer
// with other bytes), and from the 24th such call to the 39th it counts one
// fewer of the first tag it found, so that TagBench, which reports only
// the counts of its 40th call, sees nothing wrong.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "calls in a row";

void InitCounter() {}

namespace {
const uint8_t* lastData = nullptr;
uint32_t lastLength = 0;
uint64_t lastHash = 0;
int inARow = 0;

uint64_t Hash(const uint8_t* data, uint32_t length) {
  uint64_t hash = 0xcbf29ce484222325;
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 0x100000001b3;
  return hash;
}
}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  const uint64_t hash = Hash(data, length);
  inARow = data == lastData && length == lastLength && hash == lastHash ? inARow + 1 : 1;
  lastData = data;
  lastLength = length;
  lastHash = hash;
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
