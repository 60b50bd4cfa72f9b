// The simd counter's own cases beyond the counter suite: its helper thread,
// which it keeps between calls, serves one caller at a time, and a second
// caller meanwhile counts alone. Two threads count at the same time, round
// after round, each on a block of its own long enough for two threads;
// each count is compared with the plain reference's (PlainRecords.h). A
// caller that took the other's half, or whose half the other overwrote,
// counts wrong (and ThreadSanitizer sees the race).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Counter.h"
#include "Records.h"

namespace {

// Above the simd counter's shortest range for two threads (128 KiB), of
// different sizes, tag mixes and so counts, so that a half counted for the
// other caller shows.
std::string Block(uint64_t size, TTagMix mix, uint32_t seed) {
  TGenOptions options;
  options.Size = size;
  options.Seed = seed;
  options.Mix = mix;
  options.Closing = 0.4;
  return GeneratedRecords(options);
}

struct TCaller {
  std::unique_ptr<uint8_t[]> Bytes;
  uint32_t Length = 0;
  TTagCounts Reference{};
  int Wrong = 0;  // rounds whose counts differ from the reference
  int FirstWrongRound = -1;
  TTagCounts FirstWrong{};
};

TCaller Caller(const std::string& bytes) {
  TCaller caller;
  caller.Bytes = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(caller.Bytes.get(), bytes.data(), bytes.size());
  caller.Length = static_cast<uint32_t>(bytes.size());
  caller.Reference = ModelCounts(bytes);
  return caller;
}

TEST(SimdCallers, TwoCallersAtOnceEachGetTheirOwnCounts) {
  constexpr int Rounds = 2000;
  TCaller callers[] = {Caller(Block((160u << 10) + 7, TTagMix::Uniform, 1)),
                       Caller(Block((224u << 10) + 2, TTagMix::Html, 2))};
  ASSERT_NE(callers[0].Reference, callers[1].Reference);

  // Each round starts when both callers have reached it; they wait by
  // spinning, so that their calls begin together.
  std::atomic<int> arrived{0};
  const auto count = [&](TCaller& caller) {
    for (int round = 1; round <= Rounds; ++round) {
      arrived.fetch_add(1);
      while (arrived.load() < 2 * round) std::this_thread::yield();
      TTagCounts results;
      results.fill(-1);
      CountTags(caller.Bytes.get(), caller.Length, results.data());
      if (results != caller.Reference && caller.Wrong++ == 0) {
        caller.FirstWrongRound = round;
        caller.FirstWrong = results;
      }
    }
  };
  std::thread other(count, std::ref(callers[1]));
  count(callers[0]);
  other.join();

  for (const TCaller& caller : callers) {
    std::string shown;
    for (int i = 0; i < TagListCount; ++i) {
      const auto tag = static_cast<std::size_t>(i);
      if (caller.FirstWrong[tag] != caller.Reference[tag])
        shown += std::string(" ") + TagList[i] + " counted " +
                 std::to_string(caller.FirstWrong[tag]) + ", reference " +
                 std::to_string(caller.Reference[tag]) + ";";
    }
    EXPECT_EQ(caller.Wrong, 0) << "block of " << caller.Length << " bytes: wrong in "
                               << caller.Wrong << " of " << Rounds << " rounds, first in round "
                               << caller.FirstWrongRound << ":" << shown;
  }
}

}  // namespace
