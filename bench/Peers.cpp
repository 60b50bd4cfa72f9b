// Hyperscan (when found at configure time) and the limits. x86-64 only
// (SSE2 loads); not here: the counters, which the registry lists.
#include "Peers.h"

#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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

namespace {

// The second half's reader: a thread kept waiting between calls, as the
// simd counter keeps its helper, so that a call costs no thread start.
// Each side waits for the other by spinning first, then asleep.
struct TSecondReader {
  std::mutex Lock;
  std::condition_variable Changed;
  std::atomic<uint64_t> Posted{0}, Done{0};
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
  uint64_t Sum = 0;
  bool Stopping = false;
  std::thread Thread;

  TSecondReader() : Thread([this] { Run(); }) {}
  ~TSecondReader() {
    Stopping = true;
    Publish(Posted, Posted.load() + 1);
    Thread.join();
  }

  void WaitFor(const std::atomic<uint64_t>& value, uint64_t target) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (unsigned round = 1; value.load(std::memory_order_acquire) < target; ++round) {
      _mm_pause();
      if (round % 64 == 0 && std::chrono::steady_clock::now() > until) {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [&] { return value.load(std::memory_order_acquire) >= target; });
        return;
      }
    }
  }

  void Publish(std::atomic<uint64_t>& value, uint64_t to) {
    {
      const std::lock_guard<std::mutex> lock(Lock);
      value.store(to, std::memory_order_release);
    }
    Changed.notify_all();
  }

  void Run() {
    for (uint64_t read = 0;; ++read) {
      WaitFor(Posted, read + 1);
      if (Stopping) return;
      Sum = StreamingRead(Data, Length);
      Publish(Done, read + 1);
    }
  }
};

}  // namespace

uint64_t StreamingReadTwoThreads(const uint8_t* data, uint32_t length) {
  static TSecondReader second;
  const uint32_t middle = length / 2;
  second.Data = data + middle;
  second.Length = length - middle;
  const uint64_t call = second.Posted.load() + 1;
  second.Publish(second.Posted, call);
  const uint64_t firstSum = StreamingRead(data, middle);
  second.WaitFor(second.Done, call);
  return firstSum ^ second.Sum;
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
