// The fastest counter here: a SIMD scan finds every "<" that no "/"
// follows, and the key of the two bytes after it is counted. Chosen at run
// time: AVX-512 (BW, VBMI and VBMI2) where the processor has it, else AVX2,
// else SSE2, else (other architectures, or 32-bit x86 processors without
// SSE2) a portable byte loop. Ranges of TwoThreadsFrom bytes or more are
// cut in the middle and the second half is handed to a helper thread,
// started on the first such call and kept waiting between calls; a "<"
// belongs to the half it lies in, so the cut needs no record boundary.
// Shorter ones are counted on the calling thread.
//
// The scans read the data by aligned 64-byte blocks only and take the two
// bytes after each "<" from the block and the next one (a load that
// straddles two cache lines waits much longer for memory than two aligned
// ones). AVX-512 and AVX2 are one algorithm (CountBlocks): a one-byte hash
// of each counted key goes into a batch, which is tallied against each
// tag's hash in vector registers; AVX-512 packs the hashes by one compress,
// AVX2, which has none, keeps one per four bytes. SSE2 counts each key in
// the table (CountSse2).
//
// Counting: each thread has a table of all keys, which the byte loop (a
// range's first bytes before an aligned block, its last ones, the portable
// scan) and SSE2 add every key after a "<" to (the byte loop closing
// records too, under keys that start with "/", which are no tag's), and
// the tallies add to at the tags' keys. The tables are never cleared: a
// count is the table's counts after it less those before it (exact, as
// both wrap around alike), so a call costs no 256 KiB clearing. Nothing
// outside the range is read: blocks are loaded only while they end before
// the last "<" that counts. It does not walk records, so malformed bytes
// cost it nothing but wrong counts.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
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
// byte loop. The counter suite and the throughput suite are also built with
// it lower, so that every scan is tested and timed on a processor that has
// the wider ones.
#ifndef SIMD_WIDEST_SCAN
#define SIMD_WIDEST_SCAN 3
#endif

// The shortest range counted on two threads. Below it the hand-over costs
// more than the second thread saves (measured with the throughput suite);
// the counter suite is also built with it at 64, so that every case crosses
// the cut.
#ifndef SIMD_TWO_THREADS_FROM
#define SIMD_TWO_THREADS_FROM (128u << 10)
#endif

const char* const CounterAuthor = "simd";
const char* const CounterVersion = "2";

namespace {

constexpr uint32_t TwoThreadsFrom = SIMD_TWO_THREADS_FROM;
constexpr std::size_t BlockBytes = 64;

// One count per key, wrapping around, and per tag.
using TKeyCounts = std::array<uint32_t, KeySpace>;
using TTagTally = std::array<uint32_t, TagListCount>;

// The "<" at offsets [begin, end), one byte at a time.
void CountBytes(const uint8_t* data, std::size_t begin, std::size_t end, TKeyCounts& counts) {
  for (std::size_t at = begin; at < end; ++at) {
    if (data[at] == '<') ++counts[KeyAt(data + at + 1)];
  }
}

using TRangeCounter = void (*)(const uint8_t* data, std::size_t begin, std::size_t end,
                               TKeyCounts& counts);

TRangeCounter CountRange = CountBytes;

#if TB_SIMD_X86
// The start of the first aligned block from begin on (end if none).
std::size_t AlignedFrom(const uint8_t* data, std::size_t begin, std::size_t end) {
  const auto address = reinterpret_cast<std::uintptr_t>(data + begin);
  return begin + std::min((BlockBytes - address % BlockBytes) % BlockBytes, end - begin);
}

// A key's hash is one byte, eight times its first byte plus its second; it
// tells the 20 tags apart and is 0 for none of them (InitCounter checks
// both before it chooses a scan), and every "<" that counts on well-formed
// records is a tag's.
constexpr uint8_t TagHash(uint16_t key) {
  return static_cast<uint8_t>((key & 0xFFu) * 8u + (key >> 8));
}

bool PrepareTagHashes() {
  std::array<bool, 256> taken{};
  taken[0] = true;
  for (int i = 0; i < TagListCount; ++i) {
    const uint8_t hash = TagHash(TagKeys[i]);
    if (taken[hash]) return false;
    taken[hash] = true;
  }
  return true;
}

// One byte counter per tag and vector lane (a scan uses the first of its
// width), added into 64-bit totals before a byte can wrap. A chunk (one
// vector of hashes) adds at most one to each counter, and a batch has at
// most ChunksPerBatch chunks. Kept in memory by unaligned loads and stores
// only: 64-bit MinGW does not align the stack for a vector.
constexpr std::size_t ChunksPerBatch = 64;
constexpr unsigned FlushAfterChunks = 255 - ChunksPerBatch;
struct THashTally {
  uint8_t Bytes[TagListCount][64];
  uint64_t Totals[TagListCount];
  unsigned ChunksSinceFlush;
};

#define TB_SSE2 __attribute__((target("sse2")))

// Adds the first lanes counters of each tag (a multiple of 16) to its total
// and clears them.
TB_SSE2 void FlushTally(THashTally& tally, std::size_t lanes) {
  for (int t = 0; t < TagListCount; ++t) {
    __m128i sums = _mm_setzero_si128();
    for (std::size_t lane = 0; lane < lanes; lane += 16) {
      auto* counters = reinterpret_cast<__m128i*>(tally.Bytes[t] + lane);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(counters), _mm_setzero_si128()));
      _mm_storeu_si128(counters, _mm_setzero_si128());
    }
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
    tally.Totals[t] += halves[0] + halves[1];
  }
  tally.ChunksSinceFlush = 0;
}

// The scan of Lanes bytes wide. Pack(blocks, count, hashes) writes the
// hashes of count 64-byte blocks, at most HashesPerBlock each (reading the
// block after them too), and returns how many: each counted "<"'s hash,
// and 0 for no count; Tally(hashes, chunks, tally) tallies chunks vectors of
// them. Blocks are packed while the next one ends in the range too; the
// last block or two are counted byte by byte.
template <std::size_t Lanes, std::size_t HashesPerBlock,
          unsigned (*Pack)(const uint8_t*, std::size_t, uint8_t*),
          void (*Tally)(const uint8_t*, std::size_t, THashTally&)>
void CountBlocks(const uint8_t* data, std::size_t begin, std::size_t end, TKeyCounts& counts) {
  constexpr std::size_t BlocksPerBatch = ChunksPerBatch * Lanes / HashesPerBlock;
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  THashTally tally{};
  uint8_t batch[BlocksPerBatch * HashesPerBlock + 64];
  while (at + 2 * BlockBytes <= end) {
    const std::size_t blocks = std::min(BlocksPerBatch, (end - at) / BlockBytes - 1);
    const unsigned packed = Pack(data + at, blocks, batch);
    std::memset(batch + packed, 0, Lanes);
    const std::size_t chunks = (packed + Lanes - 1) / Lanes;
    Tally(batch, chunks, tally);
    tally.ChunksSinceFlush += static_cast<unsigned>(chunks);
    if (tally.ChunksSinceFlush > FlushAfterChunks) FlushTally(tally, Lanes);
    at += blocks * BlockBytes;
  }
  FlushTally(tally, Lanes);
  for (int i = 0; i < TagListCount; ++i)
    counts[TagKeys[i]] += static_cast<uint32_t>(tally.Totals[i]);
  CountBytes(data, at, end, counts);
}

// SSE2 has no byte shuffle, so it counts the key after each "<" of a
// block's mask in the table itself: measured faster here than a tally of
// one hash per four bytes (AVX2's), whose 40 compares a 16 hashes cost more
// than the increments. Bit i of the mask: byte i of here (next follows
// it) is a "<" that no "/" follows.
TB_SSE2 inline uint32_t OpeningBitsSse2(__m128i here, __m128i next) {
  const __m128i first = _mm_or_si128(_mm_srli_si128(here, 1), _mm_slli_si128(next, 15));
  const __m128i opening = _mm_andnot_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('/')),
                                           _mm_cmpeq_epi8(here, _mm_set1_epi8('<')));
  return static_cast<uint32_t>(_mm_movemask_epi8(opening));
}

// Counts the key after each "<" whose bit is set in mask. Most blocks hold
// about BitsWithoutTest opening records, so that many bits are taken
// without a test of the mask; once it is empty, each of them counts the
// key after the block's last byte (which lies before the last "<" that
// counts), and these are taken back once for the block.
constexpr int BitsWithoutTest = 6;
inline void CountBits(const uint8_t* block, uint64_t mask, TKeyCounts& counts) {
  constexpr uint64_t LastBit = uint64_t{1} << (BlockBytes - 1);
  unsigned found = 0;
  for (int i = 0; i < BitsWithoutTest; ++i) {
    ++counts[KeyAt(block + __builtin_ctzll(mask | LastBit) + 1)];
    found += mask != 0;
    mask &= mask - 1;
  }
  counts[KeyAt(block + BlockBytes)] += found - BitsWithoutTest;
  for (; mask != 0; mask &= mask - 1) ++counts[KeyAt(block + __builtin_ctzll(mask) + 1)];
}

TB_SSE2 void CountSse2(const uint8_t* data, std::size_t begin, std::size_t end,
                       TKeyCounts& counts) {
  std::size_t at = AlignedFrom(data, begin, end);
  CountBytes(data, begin, at, counts);
  if (at + 2 * BlockBytes <= end) {
    const auto* vectors = reinterpret_cast<const __m128i*>(data + at);
    __m128i here = _mm_load_si128(vectors);
    for (; at + 2 * BlockBytes <= end; at += BlockBytes, vectors += 4) {
      uint64_t mask = 0;
      for (int i = 0; i < 4; ++i) {
        const __m128i next = _mm_load_si128(vectors + i + 1);
        mask |= uint64_t{OpeningBitsSse2(here, next)} << (16 * i);
        here = next;
      }
      CountBits(data + at, mask, counts);
    }
  }
  CountBytes(data, at, end, counts);
}

// AVX2 has no compress either: it keeps one hash per four bytes, as
// records are five bytes or longer, so no four bytes hold two "<" (on
// malformed bytes two hashes add up, which costs only their counts). That
// is 16 hashes a block whatever it holds, most of them 0, and the tally
// compares every one; AVX-512 packs the counted ones alone.
constexpr std::size_t HashesPerGroup = 4;
constexpr std::size_t GroupHashesPerBlock = BlockBytes / HashesPerGroup;

// Tags per tally pass: their counters and hashes stay in the 16 registers
// of AVX2 (32 of AVX-512: half of the tags at a time).
constexpr int TagsPerPass = 5;

#define TB_AVX2 __attribute__((target("avx2")))

// The hash at each "<" of the 32 bytes of here (next follows them) that no
// "/" follows, 0 elsewhere, summed over each 4 bytes into a 32-bit lane.
// AVX2 shifts bytes within 16-byte lanes, so the bytes after each lane come
// from its upper neighbour: here's upper lane and next's lower one.
TB_AVX2 inline __m256i GroupHashesAvx2(__m256i here, __m256i next) {
  const __m256i across = _mm256_permute2x128_si256(here, next, 0x21);
  const __m256i first = _mm256_alignr_epi8(across, here, 1);
  const __m256i second = _mm256_alignr_epi8(across, here, 2);
  const __m256i opening = _mm256_andnot_si256(_mm256_cmpeq_epi8(first, _mm256_set1_epi8('/')),
                                              _mm256_cmpeq_epi8(here, _mm256_set1_epi8('<')));
  // Eight times each byte: a 16-bit shift, less the bits it moved across.
  const __m256i firstTimes8 =
      _mm256_and_si256(_mm256_slli_epi16(first, 3), _mm256_set1_epi8(static_cast<char>(0xF8)));
  const __m256i hashes = _mm256_and_si256(opening, _mm256_add_epi8(firstTimes8, second));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(hashes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
}

// Two blocks at a time (the packs interleave their lanes, which the tally
// does not mind); an odd last block is packed with zeros, which are
// written among its hashes and so count as written.
TB_AVX2 unsigned PackAvx2(const uint8_t* blocks, std::size_t count, uint8_t* hashes) {
  const auto* vectors = reinterpret_cast<const __m256i*>(blocks);
  __m256i here = _mm256_load_si256(vectors);
  for (std::size_t block = 0; block < count; block += 2, vectors += 4) {
    __m256i next[4];
    for (int i = 0; i < 4; ++i)
      next[i] = block + 1 < count || i < 2 ? _mm256_load_si256(vectors + i + 1) : next[1];
    const __m256i first =
        _mm256_packus_epi32(GroupHashesAvx2(here, next[0]), GroupHashesAvx2(next[0], next[1]));
    const __m256i second = block + 1 < count
                               ? _mm256_packus_epi32(GroupHashesAvx2(next[1], next[2]),
                                                     GroupHashesAvx2(next[2], next[3]))
                               : _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes + 16 * block),
                        _mm256_packus_epi16(first, second));
    here = next[3];
  }
  return static_cast<unsigned>((count + 1) / 2 * 2 * GroupHashesPerBlock);
}

template <int From>
TB_AVX2 void TallyPassAvx2(const uint8_t* hashes, std::size_t chunks, THashTally& tally) {
  __m256i counters[TagsPerPass];
  __m256i wanted[TagsPerPass];
  for (int t = 0; t < TagsPerPass; ++t) {
    counters[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tally.Bytes[From + t]));
    wanted[t] = _mm256_set1_epi8(static_cast<char>(TagHash(TagKeys[From + t])));
  }
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    const __m256i these = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hashes + 32 * chunk));
    for (int t = 0; t < TagsPerPass; ++t)
      counters[t] = _mm256_sub_epi8(counters[t], _mm256_cmpeq_epi8(these, wanted[t]));
  }
  for (int t = 0; t < TagsPerPass; ++t)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tally.Bytes[From + t]), counters[t]);
}

TB_AVX2 void TallyAvx2(const uint8_t* hashes, std::size_t chunks, THashTally& tally) {
  TallyPassAvx2<0>(hashes, chunks, tally);
  TallyPassAvx2<5>(hashes, chunks, tally);
  TallyPassAvx2<10>(hashes, chunks, tally);
  TallyPassAvx2<15>(hashes, chunks, tally);
}

#if defined(__x86_64__)
#define TB_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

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
// hashes (64 bytes are written) by one compress; returns how many.
TB_AVX512 inline unsigned PackBlockAvx512(__m512i here, __m512i next, uint8_t* hashes) {
  const __m512i first = _mm512_permutex2var_epi8(here, _mm512_load_si512(OneAfter.Byte), next);
  const __m512i second = _mm512_permutex2var_epi8(here, _mm512_load_si512(TwoAfter.Byte), next);
  const __mmask64 opening = _kand_mask64(_mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8('<')),
                                         _mm512_cmpneq_epi8_mask(first, _mm512_set1_epi8('/')));
  const __m512i firstTimes8 =
      _mm512_and_si512(_mm512_slli_epi16(first, 3), _mm512_set1_epi8(static_cast<char>(0xF8)));
  const __m512i all = _mm512_add_epi8(firstTimes8, second);
  _mm512_storeu_si512(hashes, _mm512_maskz_compress_epi8(opening, all));
  return static_cast<unsigned>(_mm_popcnt_u64(_cvtmask64_u64(opening)));
}

TB_AVX512 unsigned PackAvx512(const uint8_t* blocks, std::size_t count, uint8_t* hashes) {
  unsigned total = 0;
  __m512i here = _mm512_load_si512(blocks);
  for (const uint8_t* block = blocks; block != blocks + count * BlockBytes; block += BlockBytes) {
    const __m512i next = _mm512_load_si512(block + BlockBytes);
    total += PackBlockAvx512(here, next, hashes + total);
    here = next;
  }
  return total;
}

template <int From>
TB_AVX512 void TallyPassAvx512(const uint8_t* hashes, std::size_t chunks, THashTally& tally) {
  constexpr int Tags = TagListCount / 2;
  __m512i counters[Tags];
  __m512i wanted[Tags];
  for (int t = 0; t < Tags; ++t) {
    counters[t] = _mm512_loadu_si512(tally.Bytes[From + t]);
    wanted[t] = _mm512_set1_epi8(static_cast<char>(TagHash(TagKeys[From + t])));
  }
  const __m512i one = _mm512_set1_epi8(1);
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    const __m512i these = _mm512_loadu_si512(hashes + 64 * chunk);
    for (int t = 0; t < Tags; ++t) {
      const __mmask64 hit = _mm512_cmpeq_epi8_mask(these, wanted[t]);
      counters[t] = _mm512_mask_add_epi8(counters[t], hit, counters[t], one);
    }
  }
  for (int t = 0; t < Tags; ++t) _mm512_storeu_si512(tally.Bytes[From + t], counters[t]);
}

TB_AVX512 void TallyAvx512(const uint8_t* hashes, std::size_t chunks, THashTally& tally) {
  TallyPassAvx512<0>(hashes, chunks, tally);
  TallyPassAvx512<TagListCount / 2>(hashes, chunks, tally);
}
#endif
#endif

// This thread's table of keys, made (zeroed) on its first count.
TKeyCounts& ThreadsTable() {
  static thread_local std::unique_ptr<TKeyCounts> table;
  if (!table) table = std::make_unique<TKeyCounts>();
  return *table;
}

// The tags' counts in [begin, end): this thread's table at the tags' keys
// after the count less before it.
TTagTally CountTagsIn(const uint8_t* data, std::size_t begin, std::size_t end) {
  TKeyCounts& table = ThreadsTable();
  TTagTally counts;
  for (int i = 0; i < TagListCount; ++i) counts[static_cast<std::size_t>(i)] = table[TagKeys[i]];
  CountRange(data, begin, end, table);
  for (int i = 0; i < TagListCount; ++i)
    counts[static_cast<std::size_t>(i)] = table[TagKeys[i]] - counts[static_cast<std::size_t>(i)];
  return counts;
}

// The helper thread: it counts the second half of a range while the
// caller counts the first, and hands back its 20 counts (its table stays
// its own, so no more than those cross between the processors' caches).
// Posted counts the halves handed to it, Done those it has counted; each
// side waits for the other by spinning first (the halves take about as
// long, and a caller's next count follows closely), then asleep. One
// caller at a time (InUse); at exit the thread is told to stop and joined.
struct THalf {
  const uint8_t* Data = nullptr;
  std::size_t Begin = 0, End = 0;
  TTagTally Counts{};
};

struct THelper {
  std::mutex InUse;
  std::mutex Lock;
  std::condition_variable Changed;
  alignas(64) std::atomic<uint64_t> Posted{0};
  alignas(64) std::atomic<uint64_t> Done{0};
  alignas(64) THalf Half;
  bool Stopping = false;
  std::thread Thread;

  THelper();
  ~THelper();
};

constexpr auto SpinFor = std::chrono::microseconds(200);

void WaitFor(THelper& helper, const std::atomic<uint64_t>& value, uint64_t target) {
  const auto until = std::chrono::steady_clock::now() + SpinFor;
  for (unsigned round = 1; value.load(std::memory_order_acquire) < target; ++round) {
#if TB_SIMD_X86
    __builtin_ia32_pause();
#endif
    if (round % 64 == 0 && std::chrono::steady_clock::now() > until) {
      std::unique_lock<std::mutex> lock(helper.Lock);
      helper.Changed.wait(lock, [&] { return value.load(std::memory_order_acquire) >= target; });
      return;
    }
  }
}

void Publish(THelper& helper, std::atomic<uint64_t>& value, uint64_t to) {
  {
    const std::lock_guard<std::mutex> lock(helper.Lock);
    value.store(to, std::memory_order_release);
  }
  helper.Changed.notify_all();
}

void RunHelper(THelper* helper) {
  RaiseToTimeCritical();
  for (uint64_t counted = 0;; ++counted) {
    WaitFor(*helper, helper->Posted, counted + 1);
    if (helper->Stopping) return;
    THalf& half = helper->Half;
    half.Counts = CountTagsIn(half.Data, half.Begin, half.End);
    Publish(*helper, helper->Done, counted + 1);
  }
}

THelper::THelper() {
  try {
    Thread = std::thread(RunHelper, this);
  } catch (const std::system_error&) {
  }
}

THelper::~THelper() {
  if (!Thread.joinable()) return;
  Stopping = true;
  Publish(*this, Posted, Posted.load() + 1);
  Thread.join();
}

// [0, middle) here and [middle, end) on the helper, both at time-critical
// priority (the caller's raised on its first such count); all here when
// the helper could not be started or another caller has it.
TTagTally CountOnTwoThreads(const uint8_t* data, std::size_t end) {
  static THelper helper;
  static thread_local const bool raised = (RaiseToTimeCritical(), true);
  (void)raised;
  const std::unique_lock<std::mutex> inUse(helper.InUse, std::try_to_lock);
  if (!helper.Thread.joinable() || !inUse.owns_lock()) return CountTagsIn(data, 0, end);
  const std::size_t middle = end / 2;
  helper.Half.Data = data;
  helper.Half.Begin = middle;
  helper.Half.End = end;
  const uint64_t job = helper.Posted.load() + 1;
  Publish(helper, helper.Posted, job);
  TTagTally counts = CountTagsIn(data, 0, middle);
  WaitFor(helper, helper.Done, job);
  for (std::size_t i = 0; i < TagListCount; ++i) counts[i] += helper.Half.Counts[i];
  return counts;
}

}  // namespace

void InitCounter() {
#if TB_SIMD_X86
  __builtin_cpu_init();
  if (!PrepareTagHashes()) return;
#if defined(__x86_64__)
  if (SIMD_WIDEST_SCAN >= 3 && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt")) {
    CountRange = CountBlocks<64, BlockBytes, PackAvx512, TallyAvx512>;
    return;
  }
#endif
  if (SIMD_WIDEST_SCAN >= 2 && __builtin_cpu_supports("avx2")) {
    CountRange = CountBlocks<32, GroupHashesPerBlock, PackAvx2, TallyAvx2>;
  } else if (SIMD_WIDEST_SCAN >= 1 && __builtin_cpu_supports("sse2")) {
    CountRange = CountSse2;
  }
#endif
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  // The "<" that count lie before countable.
  const std::size_t countable = CountableEnd(length);
  const TTagTally counts = length >= TwoThreadsFrom ? CountOnTwoThreads(data, countable)
                                                    : CountTagsIn(data, 0, countable);
  for (std::size_t i = 0; i < TagListCount; ++i) results[i] = static_cast<int32_t>(counts[i]);
  return TagListCount;
}
