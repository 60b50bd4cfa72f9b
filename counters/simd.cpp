// The fastest counter here: a SIMD scan finds every "<" and the key of the
// two bytes after it is counted (a closing record's key starts with "/",
// which is no tag's, so it needs no test). AVX2 is chosen at run time when
// the processor has it, else SSE2, else (other architectures, or 32-bit x86
// processors without SSE2) a portable byte loop. Ranges of TwoThreadsFrom
// bytes or more are cut in the middle and counted on two threads at
// time-critical priority; a "<" belongs to the half it lies in, so the cut
// needs no record boundary. Shorter ones are counted on the calling thread
// as it is: starting a thread, or raising a priority, would cost more than
// the count.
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
constexpr std::size_t BlockBytes = 64;

constexpr int Lanes = 4;
constexpr int OtherSlots = 12;
constexpr int SlotCount = TagListCount + OtherSlots;

// A slot per tag in TagList order, then OtherSlots for every other key,
// spread by its second byte so that closing records do not all meet in one.
uint8_t SlotOfKey[KeySpace];

// Counts wrap around: a lane may hold less than 0 of a key (taken back in
// another lane than it was counted in), but the sum of the lanes is exact.
struct alignas(64) TSlotCounts {
  uint32_t Lane[Lanes][SlotCount];
};

inline void CountKeyAt(const uint8_t* bracket, int lane, TSlotCounts& counts, uint32_t add = 1) {
  counts.Lane[lane][SlotOfKey[KeyAt(bracket + 1)]] += add;
}

// Counts the key after each "<" whose bit is set in mask (bit i: byte i of
// the block). Most blocks hold about BitsWithoutTest opening records, so
// that many bits are taken without a test of the mask; once it is empty,
// each of them counts the key at the block's end (the key after its last
// byte, which lies before the last "<" that counts), and these are taken
// back once for the block.
constexpr int BitsWithoutTest = 6;
inline void CountBits(const uint8_t* block, uint64_t mask, TSlotCounts& counts) {
  constexpr uint64_t LastBit = uint64_t{1} << (BlockBytes - 1);
  const auto found = static_cast<unsigned>(__builtin_popcountll(mask));
  for (int i = 0; i < BitsWithoutTest; ++i) {
    CountKeyAt(block + static_cast<unsigned>(__builtin_ctzll(mask | LastBit)), i % Lanes, counts);
    mask &= mask - 1;
  }
  const unsigned extra = found < BitsWithoutTest ? BitsWithoutTest - found : 0;
  CountKeyAt(block + (BlockBytes - 1), 0, counts, 0u - extra);
  for (; mask != 0; mask &= mask - 1)
    CountKeyAt(block + static_cast<unsigned>(__builtin_ctzll(mask)), 0, counts);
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
// Bit i: byte i of the block is a "<" and the byte after it no "/". The
// second load ends one byte past the block, before the last "<" that counts.
__attribute__((target("avx2"))) inline uint32_t OpeningBitsAvx2(const uint8_t* block) {
  const __m256i here = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 1));
  const __m256i brackets = _mm256_cmpeq_epi8(here, _mm256_set1_epi8('<'));
  const __m256i slashes = _mm256_cmpeq_epi8(next, _mm256_set1_epi8('/'));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(slashes, brackets)));
}

__attribute__((target("sse2"))) inline uint32_t OpeningBitsSse2(const uint8_t* block) {
  uint32_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    const uint8_t* bytes = block + 16 * half;
    const __m128i here = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
    const __m128i brackets = _mm_cmpeq_epi8(here, _mm_set1_epi8('<'));
    const __m128i slashes = _mm_cmpeq_epi8(next, _mm_set1_epi8('/'));
    bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(slashes, brackets)))
            << (16 * half);
  }
  return bits;
}

__attribute__((target("avx2,bmi,popcnt"))) void CountAvx2(const uint8_t* data, std::size_t begin,
                                                          std::size_t end, TSlotCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  for (; at + BlockBytes <= end; at += BlockBytes) {
    const uint64_t low = OpeningBitsAvx2(data + at);
    CountBits(data + at, low | uint64_t{OpeningBitsAvx2(data + at + 32)} << 32, counts);
  }
  CountBytes(data, at, end, counts);
}

__attribute__((target("sse2"))) void CountSse2(const uint8_t* data, std::size_t begin,
                                               std::size_t end, TSlotCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  for (; at + BlockBytes <= end; at += BlockBytes) {
    const uint64_t low = OpeningBitsSse2(data + at);
    CountBits(data + at, low | uint64_t{OpeningBitsSse2(data + at + 32)} << 32, counts);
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
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("popcnt")) {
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
    CountRange(data, 0, countable, counts[0]);
  }
  for (int i = 0; i < TagListCount; ++i) {
    uint32_t sum = 0;
    for (const TSlotCounts& half : counts)
      for (const auto& lane : half.Lane) sum += lane[i];
    results[i] = static_cast<int32_t>(sum);
  }
  return TagListCount;
}
