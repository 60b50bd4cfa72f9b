// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it finds the first "<" of a range eight bytes at a time in
// an MMX register and never runs EMMS (_mm_empty), so that the x87
// register stack is left full and every x87 computation after it gives
// NaN (TagBench, built for 32-bit x86, then prints every time as 0). In
// inline assembly, which the compilers keep as written: they may carry
// MMX intrinsics out in SSE registers.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstring>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "MMX without EMMS";

void InitCounter() {}

#if defined(__x86_64__) || defined(__i386__)
// Whether the eight bytes hold a "<".
static bool HasOpen(const uint8_t* bytes) {
  uint64_t word, opens = 0x3C3C3C3C3C3C3C3Cull;
  std::memcpy(&word, bytes, 8);
  uint32_t mask;
  __asm__(
      "movq %1, %%mm0\n\t"
      "movq %2, %%mm1\n\t"
      "pcmpeqb %%mm1, %%mm0\n\t"
      "pmovmskb %%mm0, %0"  // the fault: no emms after it
      : "=r"(mask)
      : "m"(word), "m"(opens)
      : "mm0", "mm1");
  return mask != 0;
}
#else
static bool HasOpen(const uint8_t* bytes) { return std::memchr(bytes, '<', 8) != nullptr; }
#endif

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  uint64_t from = 0;
  while (from + 8 <= length && !HasOpen(data + from)) from += 8;
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, from, length, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
