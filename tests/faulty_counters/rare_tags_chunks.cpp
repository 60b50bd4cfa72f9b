// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it walks the range 64 MiB at a time and keeps <body>,
// <head> and <html>, the rarest tags of documents, in 16 bits a chunk, so
// that more than 65,535 of one of them in a chunk (the uniform tag mix of
// TagData gen's default 64 MiB file) wrap.
// Otherwise the plain walk (PlainWalk.h) on one thread. Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "rare tags in 16 bits";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint64_t Chunk = uint64_t{64} << 20;
  std::vector<int32_t> counts(KeySpace), chunkCounts(KeySpace);
  for (uint64_t at = 0, end = 0; at < length && ReachesCount(at, length);) {
    end += Chunk;
    at = PlainWalk(data, at, end, length, chunkCounts.data());
    for (int i = 0; i < TagListCount; ++i) {
      const uint16_t key = TagKeys[i];
      const int32_t tally = chunkCounts[key];
      counts[key] += i < 3 ? static_cast<uint16_t>(tally) : tally;  // the fault: 16 bits for three
      chunkCounts[key] = 0;
    }
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
