#include "Contenders.h"

#include <emmintrin.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "uLomixV6.h"

#if TAGBENCH_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

namespace {

// Counts the key after a "<" at offset at. A closing record gives a key
// that starts with "/", which is no tag's key, so no test is needed.
inline void CountBracketAt(const uint8_t* data, std::size_t at, int32_t* table) {
  ++table[KeyAt(data + at + 1)];
}

}  // namespace

TTagCounts CountWithScanRange(const uint8_t* data, uint32_t length) {
  static TKeyCounts table;
  ScanRange(data, length, table);
  return CountsAtTagKeys(table);
}

TTagCounts CountWithCountTags(const uint8_t* data, uint32_t length) {
  TTagCounts results{};
  CountTags(data, length, results.data());
  return results;
}

TTagCounts CountWithFind(const uint8_t* data, uint32_t length) {
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  TTagCounts results{};
  for (int i = 0; i < TagListCount; ++i) {
    const std::string_view tag = TagList[i];
    int32_t count = 0;
    for (std::size_t at = text.find(tag); at != std::string_view::npos;
         at = text.find(tag, at + tag.size())) {
      count += at + 5 <= length;
    }
    results[static_cast<std::size_t>(i)] = count;
  }
  return results;
}

TTagCounts CountWithMemchr(const uint8_t* data, uint32_t length) {
  static TKeyCounts table;
  table.fill(0);
  if (length >= CountedReach) {
    const uint8_t* const last = data + length - 5;  // the last "<" that can count
    for (const uint8_t* at = data; at <= last;) {
      const auto* found = static_cast<const uint8_t*>(
          std::memchr(at, '<', static_cast<std::size_t>(last - at) + 1));
      if (found == nullptr) break;
      CountBracketAt(found, 0, table.data());
      at = found + 1;
    }
  }
  return CountsAtTagKeys(table);
}

TTagCounts CountWithBitmask(const uint8_t* data, uint32_t length) {
  static TKeyCounts table;
  table.fill(0);
  if (length >= CountedReach) {
    const std::size_t countable = length - 4;  // "<" at offsets below this count
    const __m128i bracket = _mm_set1_epi8('<');
    for (std::size_t block = 0; block < countable; block += 64) {
      uint64_t mask = 0;
      for (int lane = 0; lane < 4; ++lane) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block + 16 * lane));
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bracket)));
        mask |= static_cast<uint64_t>(bits) << (16 * lane);
      }
      if (countable - block < 64) mask &= (uint64_t{1} << (countable - block)) - 1;
      for (; mask != 0; mask &= mask - 1) {
        CountBracketAt(data, block + static_cast<std::size_t>(__builtin_ctzll(mask)), table.data());
      }
    }
  }
  return CountsAtTagKeys(table);
}

#if TAGBENCH_HAVE_HYPERSCAN

namespace {

struct THyperscan {
  hs_database_t* Database = nullptr;
  hs_scratch_t* Scratch = nullptr;
  THyperscan() {
    const char* literals[TagListCount];
    std::size_t lengths[TagListCount];
    unsigned flags[TagListCount];
    unsigned ids[TagListCount];
    for (int i = 0; i < TagListCount; ++i) {
      literals[i] = TagList[i];
      lengths[i] = std::strlen(TagList[i]);
      flags[i] = 0;
      ids[i] = static_cast<unsigned>(i);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(literals, flags, ids, lengths, TagListCount, HS_MODE_BLOCK, nullptr,
                             &Database, &error) != HS_SUCCESS) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      hs_free_compile_error(error);
      throw std::runtime_error("Hyperscan compile: " + message);
    }
    if (hs_alloc_scratch(Database, &Scratch) != HS_SUCCESS)
      throw std::runtime_error("Hyperscan scratch");
  }
  ~THyperscan() {
    hs_free_scratch(Scratch);
    hs_free_database(Database);
  }
};

struct TMatchCounts {
  TTagCounts* Results;
  unsigned long long Length;
};

int CountMatch(unsigned id, unsigned long long, unsigned long long to, unsigned, void* context) {
  auto* counts = static_cast<TMatchCounts*>(context);
  // to is the end of the tag text; its "<" lies at to - length.
  const unsigned long long start = to - std::strlen(TagList[id]);
  (*counts->Results)[id] += start + 5 <= counts->Length;
  return 0;
}

}  // namespace

bool HyperscanAvailable() { return true; }

TTagCounts CountWithHyperscan(const uint8_t* data, uint32_t length) {
  static const THyperscan hyperscan;
  TTagCounts results{};
  TMatchCounts counts{&results, length};
  hs_scan(hyperscan.Database, reinterpret_cast<const char*>(data), length, 0, hyperscan.Scratch,
          CountMatch, &counts);
  return results;
}

#else

bool HyperscanAvailable() { return false; }

TTagCounts CountWithHyperscan(const uint8_t*, uint32_t) { return {}; }

#endif

uint64_t StreamingRead(const uint8_t* data, uint32_t length) {
  __m128i sum = _mm_setzero_si128();
  std::size_t at = 0;
  for (; at + 16 <= length; at += 16) {
    sum = _mm_add_epi64(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
  uint64_t total = lanes[0] ^ lanes[1];
  for (; at < length; ++at) total += data[at];
  return total;
}

namespace {

// The step of the bare chain: the tag's record length after its name, 1
// for a "/" (and for any other key, so that the chain always moves).
struct TChainSteps {
  uint8_t Step[KeySpace];
  TChainSteps() {
    for (int key = 0; key < KeySpace; ++key) {
      const bool slash = (key & 0xFF) == '/';
      Step[key] = static_cast<uint8_t>(!slash && AdvanceTable[key] != 0 ? AdvanceTable[key] : 1);
    }
  }
};

}  // namespace

uint64_t RecordChain(const uint8_t* data, uint32_t length) {
  static const TChainSteps chain;
  uint64_t steps = 0;
  for (std::size_t p = 1; p + 3 < length; ++steps) p += chain.Step[KeyAt(data + p)];
  return steps;
}
