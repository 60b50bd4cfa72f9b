// Hyperscan (when found at configure time) and the limits. x86-64 only
// (SSE2 loads); not here: the counters, which the registry lists.
#include "Peers.h"

#include <emmintrin.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#if TAGBENCH_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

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

uint64_t StreamingReadTwoThreads(const uint8_t* data, uint32_t length) {
  const uint32_t middle = length / 2;
  uint64_t secondSum = 0;
  std::thread second([&] { secondSum = StreamingRead(data + middle, length - middle); });
  const uint64_t firstSum = StreamingRead(data, middle);
  second.join();
  return firstSum ^ secondSum;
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
