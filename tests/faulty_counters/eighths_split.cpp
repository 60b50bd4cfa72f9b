// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it walks its range in eighths, the k-th starting at the
// first "<" at or after size_t(length) * k / 8. The product is exact with a
// 64-bit size_t, but with a 32-bit one (a PE32, i686 build) it wraps from
// 585 MiB on, so that an eighth starts near the range's start and the
// eighth before it walks nothing.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstddef>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "eighths split";

void InitCounter() {}

namespace {
// The first "<" at or after at, or the end.
uint64_t RecordAt(const uint8_t* data, uint64_t at, uint64_t length) {
  while (at < length && data[at] != '<') ++at;
  return at;
}
}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  uint64_t starts[9];
  for (std::size_t k = 0; k < 8; ++k)
    starts[k] = RecordAt(data, std::size_t(length) * k / 8, length);  // the fault: size_t wraps
  starts[8] = length;
  for (int k = 0; k < 8; ++k) PlainWalk(data, starts[k], starts[k + 1], length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
