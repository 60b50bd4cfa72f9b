// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it walks the range 1 MiB at a time, and when the length
// is a multiple of 1 MiB it leaves out the last chunk.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "1 MiB chunks";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint64_t Chunk = 1 << 20;
  std::vector<int32_t> counts(KeySpace);
  const uint64_t chunks = (length + Chunk - 1) / Chunk;
  uint64_t at = 0;
  for (uint64_t chunk = 0; chunk + 1 < chunks; ++chunk)
    at = PlainWalk(data, at, (chunk + 1) * Chunk, length, counts.data());
  if (length % Chunk != 0)
    PlainWalk(data, at, length, length, counts.data());  // the fault: a last whole chunk
  PlainResults(counts.data(), results);
  return TagListCount;
}
