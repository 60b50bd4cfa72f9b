// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: on a CPU without AVX2 it scans 16-byte blocks with SSE2, but
// its mask of each block's "<" keeps 15 bits, so a "<" in a block's byte 15
// is not counted; with AVX2 (as on the machine that builds it) it takes the
// plain walk, which is right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <emmintrin.h>

#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "sse2 skips";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  if (__builtin_cpu_supports("avx2")) {
    PlainWalk(data, length, counts.data());
  } else {
    // Each "<" that reaches the count, then the key after it: a closing
    // record's key starts with "/", which is no tag's.
    const uint64_t end = CountableEnd(length);
    uint64_t at = 0;
    for (; at + 16 <= end; at += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')));
      unsigned mask = static_cast<unsigned>(found) & 0x7FFFu;  // the fault: 15 bits, not 16
      for (; mask != 0; mask &= mask - 1) ++counts[KeyAt(data + at + __builtin_ctz(mask) + 1)];
    }
    for (; at < end; ++at) {
      if (data[at] == '<') ++counts[KeyAt(data + at + 1)];
    }
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
