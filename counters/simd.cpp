// The fastest counter here: a SIMD scan finds every "<" and the key of the
// two bytes after it is counted (a closing record's key starts with "/",
// which is no tag's, so it needs no test). AVX2 is chosen at run time when
// the processor has it, else SSE2, else (other architectures, or 32-bit x86
// processors without SSE2) a portable byte loop. Ranges of TwoThreadsFrom
// bytes or more are cut in the middle and counted on two threads; a "<"
// belongs to the half it lies in, so the cut needs no record boundary.
//
// Counting: a key is mapped to a slot (one per tag, a few for all other
// keys) and added in one of four small tables in turn, so that repeated
// tags do not wait on each other's stores and no 256 KiB table has to be
// cleared per call. Nothing outside the range is read: blocks are loaded
// only while they end before the last "<" that counts, the rest is read
// byte by byte. It does not walk records, so malformed bytes cost it
// nothing but wrong counts.
#include <array>
#include <cstddef>
#include <system_error>
#include <thread>

#include "Counter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TB_SIMD_X86 1
#else
#define TB_SIMD_X86 0
#endif

const char* const CounterAuthor = "simd";
const char* const CounterVersion = "1";

namespace {

constexpr uint32_t TwoThreadsFrom = 256u << 10;
constexpr std::size_t BlockBytes = 32;

constexpr int Lanes = 4;
constexpr int OtherSlots = 12;
constexpr int SlotCount = TagListCount + OtherSlots;

// A slot per tag in TagList order, then OtherSlots for every other key,
// spread by its second byte so that closing records do not all meet in one.
uint8_t SlotOfKey[KeySpace];

struct alignas(64) TSlotCounts {
  int32_t Lane[Lanes][SlotCount];
};

inline void CountKeyAt(const uint8_t* bracket, int lane, TSlotCounts& counts, int32_t add = 1) {
  counts.Lane[lane][SlotOfKey[KeyAt(bracket + 1)]] += add;
}

// Counts the key after each "<" whose bit is set in mask (bit i: byte i of
// the block). The first few bits are taken without a test of the mask, as
// most blocks hold about as many "<": an empty mask then counts 0 at the
// block's last byte, which lies before the last "<" that counts.
constexpr int BitsWithoutTest = 6;
inline void CountBits(const uint8_t* block, uint32_t mask, TSlotCounts& counts) {
  constexpr uint32_t LastBit = 1u << (BlockBytes - 1);
  for (int i = 0; i < BitsWithoutTest; ++i) {
    CountKeyAt(block + __builtin_ctz(mask | LastBit), i % Lanes, counts,
               static_cast<int32_t>(mask != 0));
    mask &= mask - 1;
  }
  for (; mask != 0; mask &= mask - 1) CountKeyAt(block + __builtin_ctz(mask), 0, counts);
}

// The "<" at offsets [begin, end), one byte at a time.
void CountBytes(const uint8_t* data, std::size_t begin, std::size_t end, TSlotCounts& counts) {
  for (std::size_t at = begin; at < end; ++at) {
    if (data[at] == '<') CountKeyAt(data + at, 0, counts);
  }
}

// The offset from begin on where blocks of BlockBytes are aligned.
std::size_t AlignedFrom(const uint8_t* data, std::size_t begin, std::size_t end) {
  const auto address = reinterpret_cast<std::uintptr_t>(data + begin);
  const std::size_t head = (BlockBytes - address % BlockBytes) % BlockBytes;
  return head < end - begin ? begin + head : end;
}

using TRangeCounter = void (*)(const uint8_t* data, std::size_t begin, std::size_t end,
                               TSlotCounts& counts);

void CountPortable(const uint8_t* data, std::size_t begin, std::size_t end, TSlotCounts& counts) {
  CountBytes(data, begin, end, counts);
}

#if TB_SIMD_X86
__attribute__((target("avx2"))) void CountAvx2(const uint8_t* data, std::size_t begin,
                                               std::size_t end, TSlotCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  const __m256i bracket = _mm256_set1_epi8('<');
  for (; at + BlockBytes <= end; at += BlockBytes) {
    const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(data + at));
    const auto mask =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, bracket)));
    CountBits(data + at, mask, counts);
  }
  CountBytes(data, at, end, counts);
}

__attribute__((target("sse2"))) void CountSse2(const uint8_t* data, std::size_t begin,
                                               std::size_t end, TSlotCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  const __m128i bracket = _mm_set1_epi8('<');
  for (; at + BlockBytes <= end; at += BlockBytes) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(data + at + 16));
    const auto lowMask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, bracket)));
    const auto highMask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, bracket)));
    CountBits(data + at, lowMask | highMask << 16, counts);
  }
  CountBytes(data, at, end, counts);
}
#endif

TRangeCounter CountRange = CountPortable;

void CountHalf(const uint8_t* data, std::size_t begin, std::size_t end, TSlotCounts* counts) {
  RaiseToTimeCritical();
  CountRange(data, begin, end, *counts);
}

// [middle, end) on a thread of its own, [begin, middle) on this one; both
// here when no thread can be started.
void CountOnTwoThreads(const uint8_t* data, std::size_t end, std::array<TSlotCounts, 2>& counts) {
  const std::size_t middle = end / 2;
  std::thread second;
  try {
    second = std::thread(CountHalf, data, middle, end, &counts[1]);
  } catch (const std::system_error&) {
    CountHalf(data, middle, end, &counts[1]);
  }
  CountHalf(data, 0, middle, &counts[0]);
  if (second.joinable()) second.join();
}

}  // namespace

void InitCounter() {
  for (int key = 0; key < KeySpace; ++key)
    SlotOfKey[key] = static_cast<uint8_t>(TagListCount + (key >> 8) % OtherSlots);
  for (int i = 0; i < TagListCount; ++i) SlotOfKey[TagKeys[i]] = static_cast<uint8_t>(i);
#if TB_SIMD_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    CountRange = CountAvx2;
  } else if (__builtin_cpu_supports("sse2")) {
    CountRange = CountSse2;
  }
#endif
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::array<TSlotCounts, 2> counts{};
  // The "<" that count lie before countable.
  const std::size_t countable = length >= CountedReach ? length - (CountedReach - 1) : 0;
  if (length >= TwoThreadsFrom) {
    CountOnTwoThreads(data, countable, counts);
  } else {
    CountHalf(data, 0, countable, &counts[0]);
  }
  for (int i = 0; i < TagListCount; ++i) {
    results[i] = 0;
    for (const TSlotCounts& half : counts)
      for (const auto& lane : half.Lane) results[i] += lane[i];
  }
  return TagListCount;
}
