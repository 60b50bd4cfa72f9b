// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it keeps a bitmask of the "<" in each 64-byte block
// in an unsigned long, which has 64 bits on Linux but 32 on 64-bit
// Windows: there the bits of a block's second half land in its first
// (only compilers.py --check with a Windows compiler sees it).
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "unsigned long mask";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr unsigned Bits = 8 * sizeof(unsigned long);
  std::vector<int32_t> counts(KeySpace);
  uint64_t block = 0;
  for (; block + 64 + CountedReach <= length; block += 64) {
    unsigned long mask = 0;  // the fault: 64 bits are assumed
    for (unsigned bit = 0; bit < 64; ++bit)
      mask |= static_cast<unsigned long>(data[block + bit] == '<') << (bit % Bits);
    for (; mask != 0; mask &= mask - 1) {
      const uint8_t* const at = data + block + __builtin_ctzl(mask);
      counts[KeyAt(at + 1)] += at[1] != '/';
    }
  }
  for (uint64_t at = block; ReachesCount(at, length); ++at)
    counts[KeyAt(data + at + 1)] += data[at] == '<' && data[at + 1] != '/';
  PlainResults(counts.data(), results);
  return TagListCount;
}
