// The fastest counter here: a SIMD scan finds every "<" that no "/"
// follows, and the key of the two bytes after it is counted. Chosen at run
// time: AVX-512 (BW, VBMI and VBMI2) where the processor has it, else AVX2 (with
// BMI), else SSE2, else (other architectures, or 32-bit x86 processors
// without SSE2) a portable byte loop. Ranges of TwoThreadsFrom bytes or
// more are cut in the middle and counted on two threads at time-critical
// priority; a "<" belongs to the half it lies in, so the cut needs no
// record boundary. Shorter ones are counted on the calling thread as it
// is: starting a thread, or raising a priority, would cost more than the
// count.
//
// Counting: every key found is added to a table of all keys, one per
// thread of a call (the byte loops count closing records too, under keys
// that start with "/", which are no tag's). The tables belong to the
// calling thread and are never cleared: a call's counts are the tables'
// counts after it less those before it (exact, as both wrap around
// alike), so a call costs no 256 KiB clearing. The AVX-512 scan packs a
// one-byte hash of each key instead (see CountAvx512) and adds its counts
// to the tables at the tags' keys. Nothing outside the range is read:
// blocks are loaded only while they end before the last "<" that counts,
// the rest is read byte by byte. It does not walk records, so malformed
// bytes cost it nothing but wrong counts.
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "Counter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TB_SIMD_X86 1
#else
#define TB_SIMD_X86 0
#endif

// The widest scan InitCounter may choose: 3 AVX-512, 2 AVX2, 1 SSE2, 0 the
// byte loop. The counter suite is also built with it lower, so that every
// scan is tested on a processor that has the wider ones.
#ifndef SIMD_WIDEST_SCAN
#define SIMD_WIDEST_SCAN 3
#endif

const char* const CounterAuthor = "simd";
const char* const CounterVersion = "1";

namespace {

constexpr uint32_t TwoThreadsFrom = 256u << 10;
constexpr std::size_t BlockBytes = 64;

// One count per key, wrapping around; one table per thread of a call.
using TKeyCounts = std::array<uint32_t, KeySpace>;
struct TKeyTables {
  std::array<TKeyCounts, 2> Half;
};

// The calling thread's tables, made (zeroed) on its first call.
TKeyTables& CallersTables() {
  static thread_local std::unique_ptr<TKeyTables> tables;
  if (!tables) tables = std::make_unique<TKeyTables>();
  return *tables;
}

inline void CountKeyAt(const uint8_t* bracket, TKeyCounts& counts, uint32_t add = 1) {
  counts[KeyAt(bracket + 1)] += add;
}

// Counts the key after each "<" whose bit is set in mask (bit i: byte i of
// the block). Most blocks hold about BitsWithoutTest opening records, so
// that many bits are taken without a test of the mask; once it is empty,
// each of them counts the key at the block's end (the key after its last
// byte, which lies before the last "<" that counts), and these are taken
// back once for the block.
constexpr int BitsWithoutTest = 6;
inline void CountBits(const uint8_t* block, uint64_t mask, TKeyCounts& counts) {
  constexpr uint64_t LastBit = uint64_t{1} << (BlockBytes - 1);
  const auto found = static_cast<unsigned>(__builtin_popcountll(mask));
  for (int i = 0; i < BitsWithoutTest; ++i) {
    CountKeyAt(block + static_cast<unsigned>(__builtin_ctzll(mask | LastBit)), counts);
    mask &= mask - 1;
  }
  const unsigned extra = found < BitsWithoutTest ? BitsWithoutTest - found : 0;
  CountKeyAt(block + (BlockBytes - 1), counts, 0u - extra);
  for (; mask != 0; mask &= mask - 1)
    CountKeyAt(block + static_cast<unsigned>(__builtin_ctzll(mask)), counts);
}

#if TB_SIMD_X86 && defined(__x86_64__)
// CountBits with BMI: an empty mask's bit is 64 (the key after the block's
// end, which lies before the key after the last "<" that counts), so no bit
// needs to be set for it.
__attribute__((target("bmi,popcnt"))) inline void CountBitsBmi(const uint8_t* block, uint64_t mask,
                                                               TKeyCounts& counts) {
  const auto found = static_cast<unsigned>(_mm_popcnt_u64(mask));
  for (int i = 0; i < BitsWithoutTest; ++i) {
    CountKeyAt(block + _tzcnt_u64(mask), counts);
    mask = _blsr_u64(mask);
  }
  const unsigned extra = found < BitsWithoutTest ? BitsWithoutTest - found : 0;
  CountKeyAt(block + BlockBytes, counts, 0u - extra);
  for (; mask != 0; mask = _blsr_u64(mask)) CountKeyAt(block + _tzcnt_u64(mask), counts);
}
#define TB_COUNT_BITS_AVX2 CountBitsBmi
#else
#define TB_COUNT_BITS_AVX2 CountBits
#endif

// The "<" at offsets [begin, end), one byte at a time.
void CountBytes(const uint8_t* data, std::size_t begin, std::size_t end, TKeyCounts& counts) {
  for (std::size_t at = begin; at < end; ++at) {
    if (data[at] == '<') CountKeyAt(data + at, counts);
  }
}

// The offset from begin on where blocks of BlockBytes are aligned.
std::size_t AlignedFrom(const uint8_t* data, std::size_t begin, std::size_t end) {
  const auto address = reinterpret_cast<std::uintptr_t>(data + begin);
  const std::size_t head = (BlockBytes - address % BlockBytes) % BlockBytes;
  return head < end - begin ? begin + head : end;
}

using TRangeCounter = void (*)(const uint8_t* data, std::size_t begin, std::size_t end,
                               TKeyCounts& counts);

void CountPortable(const uint8_t* data, std::size_t begin, std::size_t end, TKeyCounts& counts) {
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
                                                          std::size_t end, TKeyCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  for (; at + BlockBytes <= end; at += BlockBytes) {
    const uint64_t low = OpeningBitsAvx2(data + at);
    TB_COUNT_BITS_AVX2(data + at, low | uint64_t{OpeningBitsAvx2(data + at + 32)} << 32, counts);
  }
  CountBytes(data, at, end, counts);
}

__attribute__((target("sse2"))) void CountSse2(const uint8_t* data, std::size_t begin,
                                               std::size_t end, TKeyCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  for (; at + BlockBytes <= end; at += BlockBytes) {
    const uint64_t low = OpeningBitsSse2(data + at);
    CountBits(data + at, low | uint64_t{OpeningBitsSse2(data + at + 32)} << 32, counts);
  }
  CountBytes(data, at, end, counts);
}

#if defined(__x86_64__)
// The AVX-512 scan. A key's hash is one byte, eight times its first byte
// plus its second; it tells the 20 tags apart (InitCounter checks that
// before it chooses this scan), and every "<" that counts on well-formed
// records is a tag's. Each block's hashes at its counted "<" are packed by
// one compress into a batch buffer; the buffer is then tallied 64 hashes
// at a time against each tag's hash, into one byte counter per tag and
// position, flushed into 64-bit totals before a byte can wrap.
//
// Only aligned loads read the data: a load that straddles two cache lines
// waits much longer for memory than two aligned ones, so the bytes after
// each "<" are taken from the block and the next one by a permute.
#define TB_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))
constexpr std::size_t BlocksPerBatch = 64;
constexpr int TagsPerPass = TagListCount / 2;
static_assert(TagsPerPass * 2 == TagListCount);

// A chunk of 64 hashes adds at most one to each byte counter, and a batch
// has at most BlocksPerBatch chunks.
constexpr unsigned FlushAfterChunks = 255 - BlocksPerBatch;

constexpr uint8_t TagHash(uint16_t key) {
  return static_cast<uint8_t>((key & 0xFFu) * 8u + (key >> 8));
}

bool TagHashesDiffer() {
  std::array<bool, 256> taken{};
  for (int i = 0; i < TagListCount; ++i) {
    if (taken[TagHash(TagKeys[i])]) return false;
    taken[TagHash(TagKeys[i])] = true;
  }
  return true;
}

struct alignas(64) TByteIndexes {
  uint8_t Byte[64];
};

// Indexes into the 128 bytes of a block and the next one, by bytes after.
constexpr TByteIndexes IndexesAfter(int after) {
  TByteIndexes indexes{};
  for (int i = 0; i < 64; ++i) indexes.Byte[i] = static_cast<uint8_t>(i + after);
  return indexes;
}
constexpr TByteIndexes OneAfter = IndexesAfter(1);
constexpr TByteIndexes TwoAfter = IndexesAfter(2);

// Packs the hashes of the counted "<" of block here (next follows it) at
// packed (64 bytes are written); returns how many.
TB_AVX512 inline unsigned PackBlockHashes(__m512i here, __m512i next, uint8_t* packed) {
  const __m512i first = _mm512_permutex2var_epi8(here, _mm512_load_si512(OneAfter.Byte), next);
  const __m512i second = _mm512_permutex2var_epi8(here, _mm512_load_si512(TwoAfter.Byte), next);
  const __mmask64 opening = _kand_mask64(_mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8('<')),
                                         _mm512_cmpneq_epi8_mask(first, _mm512_set1_epi8('/')));
  // Eight times each byte: a 16-bit shift, less the bits it moved across.
  const __m512i firstTimes8 =
      _mm512_and_si512(_mm512_slli_epi16(first, 3), _mm512_set1_epi8(static_cast<char>(0xF8)));
  const __m512i hashes = _mm512_add_epi8(firstTimes8, second);
  _mm512_storeu_si512(packed, _mm512_maskz_compress_epi8(opening, hashes));
  return static_cast<unsigned>(_mm_popcnt_u64(_cvtmask64_u64(opening)));
}

// Kept in memory by unaligned loads and stores only: 64-bit MinGW does not
// align the stack for a 64-byte vector.
struct THashTally {
  uint8_t Bytes[TagListCount][64];  // per tag, one counter per position
  uint64_t Totals[TagListCount];
  unsigned ChunksSinceFlush;
};

// Tallies the tags From .. From + TagsPerPass - 1: half of them at a time,
// so that their counters and hashes stay in registers.
template <int From>
TB_AVX512 void TallyPass(const uint8_t* hashes, std::size_t count, THashTally& tally) {
  __m512i counters[TagsPerPass];
  __m512i wanted[TagsPerPass];
  for (int t = 0; t < TagsPerPass; ++t) {
    counters[t] = _mm512_loadu_si512(tally.Bytes[From + t]);
    wanted[t] = _mm512_set1_epi8(static_cast<char>(TagHash(TagKeys[From + t])));
  }
  const __m512i one = _mm512_set1_epi8(1);
  for (std::size_t at = 0; at < count; at += 64) {
    const __mmask64 valid = count - at >= 64 ? ~__mmask64{0} : (__mmask64{1} << (count - at)) - 1;
    const __m512i chunk = _mm512_maskz_loadu_epi8(valid, hashes + at);
    for (int t = 0; t < TagsPerPass; ++t) {
      const __mmask64 hit = _mm512_mask_cmpeq_epi8_mask(valid, chunk, wanted[t]);
      counters[t] = _mm512_mask_add_epi8(counters[t], hit, counters[t], one);
    }
  }
  for (int t = 0; t < TagsPerPass; ++t) _mm512_storeu_si512(tally.Bytes[From + t], counters[t]);
}

TB_AVX512 void FlushTally(THashTally& tally) {
  for (int t = 0; t < TagListCount; ++t) {
    uint64_t sums[8];
    _mm512_storeu_si512(
        sums, _mm512_sad_epu8(_mm512_loadu_si512(tally.Bytes[t]), _mm512_setzero_si512()));
    for (const uint64_t sum : sums) tally.Totals[t] += sum;
    _mm512_storeu_si512(tally.Bytes[t], _mm512_setzero_si512());
  }
  tally.ChunksSinceFlush = 0;
}

TB_AVX512 void TallyHashes(const uint8_t* hashes, std::size_t count, THashTally& tally) {
  TallyPass<0>(hashes, count, tally);
  TallyPass<TagsPerPass>(hashes, count, tally);
  tally.ChunksSinceFlush += static_cast<unsigned>((count + 63) / 64);
  if (tally.ChunksSinceFlush > FlushAfterChunks) FlushTally(tally);
}

// Blocks are packed while the next one ends in the range too; the last
// block or two are counted byte by byte.
TB_AVX512 void CountAvx512(const uint8_t* data, std::size_t begin, std::size_t end,
                           TKeyCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  THashTally tally{};
  alignas(64) uint8_t batch[BlocksPerBatch * BlockBytes + BlockBytes];
  if (at + 2 * BlockBytes <= end) {
    __m512i here = _mm512_load_si512(data + at);
    while (at + 2 * BlockBytes <= end) {
      std::size_t packed = 0;
      for (std::size_t block = 0; block < BlocksPerBatch && at + 2 * BlockBytes <= end;
           ++block, at += BlockBytes) {
        const __m512i next = _mm512_load_si512(data + at + BlockBytes);
        packed += PackBlockHashes(here, next, batch + packed);
        here = next;
      }
      TallyHashes(batch, packed, tally);
    }
  }
  FlushTally(tally);
  for (int i = 0; i < TagListCount; ++i)
    counts[TagKeys[i]] += static_cast<uint32_t>(tally.Totals[i]);
  CountBytes(data, at, end, counts);
}
#endif
#endif

TRangeCounter CountRange = CountPortable;

void CountHalf(const uint8_t* data, std::size_t begin, std::size_t end, TKeyCounts* counts) {
  RaiseToTimeCritical();
  CountRange(data, begin, end, *counts);
}

// [middle, end) on a thread of its own, [begin, middle) on this one; both
// here when no thread can be started.
void CountOnTwoThreads(const uint8_t* data, std::size_t end, TKeyTables& tables) {
  const std::size_t middle = end / 2;
  std::thread second;
  try {
    second = std::thread(CountHalf, data, middle, end, &tables.Half[1]);
  } catch (const std::system_error&) {
    CountHalf(data, middle, end, &tables.Half[1]);
  }
  CountHalf(data, 0, middle, &tables.Half[0]);
  if (second.joinable()) second.join();
}

}  // namespace

void InitCounter() {
#if TB_SIMD_X86
  __builtin_cpu_init();
#if defined(__x86_64__)
  if (SIMD_WIDEST_SCAN >= 3 && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt") && TagHashesDiffer()) {
    CountRange = CountAvx512;
    return;
  }
#endif
  if (SIMD_WIDEST_SCAN >= 2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("popcnt")) {
    CountRange = CountAvx2;
  } else if (SIMD_WIDEST_SCAN >= 1 && __builtin_cpu_supports("sse2")) {
    CountRange = CountSse2;
  }
#endif
}

namespace {

// The sum of both tables at each tag's key, in TagList order.
std::array<uint32_t, TagListCount> CountsAtTags(const TKeyTables& tables) {
  std::array<uint32_t, TagListCount> sums{};
  for (int i = 0; i < TagListCount; ++i)
    sums[static_cast<std::size_t>(i)] = tables.Half[0][TagKeys[i]] + tables.Half[1][TagKeys[i]];
  return sums;
}

}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  TKeyTables& tables = CallersTables();
  const auto before = CountsAtTags(tables);
  // The "<" that count lie before countable.
  const std::size_t countable = length >= CountedReach ? length - (CountedReach - 1) : 0;
  if (length >= TwoThreadsFrom) {
    CountOnTwoThreads(data, countable, tables);
  } else {
    CountRange(data, 0, countable, tables.Half[0]);
  }
  const auto after = CountsAtTags(tables);
  for (std::size_t i = 0; i < TagListCount; ++i)
    results[i] = static_cast<int32_t>(after[i] - before[i]);
  return TagListCount;
}
