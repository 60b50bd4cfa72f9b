// A counter on a bitmask of the "<" in each 64-byte block: SSE2 compares
// the block's bytes with "<" and gathers one bit per byte, and the key of
// the two bytes after each set bit is counted (a closing record's key
// starts with "/", which is no tag's, so it needs no test). One thread.
// The last block shorter than 64 bytes gets its mask byte by byte, so
// nothing past the range is read. Where SSE2 is missing (some 32-bit x86
// processors, other architectures) every mask is made byte by byte. It
// does not walk records, so malformed bytes cost it nothing but wrong
// counts.
#include <array>
#include <cstddef>

#include "Counter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define TB_BITMASK_X86 1
#else
#define TB_BITMASK_X86 0
#endif

const char* const CounterAuthor = "bitmask";
const char* const CounterVersion = "1";

namespace {

constexpr std::size_t BlockBytes = 64;

using TBlockMask = uint64_t (*)(const uint8_t* block);

// Bit i is set when byte i of the count bytes at bytes is "<".
uint64_t BracketBitsOneByOne(const uint8_t* bytes, std::size_t count) {
  uint64_t mask = 0;
  for (std::size_t i = 0; i < count; ++i) mask |= uint64_t{bytes[i] == '<'} << i;
  return mask;
}

uint64_t PortableBlockMask(const uint8_t* block) { return BracketBitsOneByOne(block, BlockBytes); }

#if TB_BITMASK_X86
__attribute__((target("sse2"))) uint64_t Sse2BlockMask(const uint8_t* block) {
  const __m128i bracket = _mm_set1_epi8('<');
  uint64_t mask = 0;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * lane));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bracket)));
    mask |= uint64_t{bits} << (16 * lane);
  }
  return mask;
}
#endif

TBlockMask BlockMask = PortableBlockMask;

void CountMaskedKeys(const uint8_t* block, uint64_t mask, int32_t* countOfKey) {
  for (; mask != 0; mask &= mask - 1) ++countOfKey[KeyAt(block + __builtin_ctzll(mask) + 1)];
}

}  // namespace

void InitCounter() {
#if TB_BITMASK_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) BlockMask = Sse2BlockMask;
#endif
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  static thread_local std::array<int32_t, KeySpace> countOfKey;
  countOfKey.fill(0);
  // The "<" that count lie before countable; a block of them is read whole
  // only when it ends there too.
  const std::size_t countable = CountableEnd(length);
  std::size_t block = 0;
  for (; block + BlockBytes <= countable; block += BlockBytes) {
    CountMaskedKeys(data + block, BlockMask(data + block), countOfKey.data());
  }
  CountMaskedKeys(data + block, BracketBitsOneByOne(data + block, countable - block),
                  countOfKey.data());
  for (int i = 0; i < TagListCount; ++i) results[i] = countOfKey[TagKeys[i]];
  return TagListCount;
}
