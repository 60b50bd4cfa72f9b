// The driver's arithmetic and texts: the milliseconds of a run from counter
// readings, the statistics, the report lines, and the length a run counts
// when the file changes after it was loaded. The whole program: EndToEndTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Predefines.h"
#include "Records.h"
#include "TagBench.h"
#include "uLomixV6.h"

namespace {

TEST(Timing, MillisecondsFromCounterReadings) {
  struct TCase {
    int64_t Start, Stop, Frequency;
    uint32_t Milliseconds;
  };
  const TCase cases[] = {
      {0, 0, 1000000, 0},
      {100, 599, 1000000, 0},  // 0.499 ms
      {0, 500, 1000000, 0},    // 0.5 ms: halves go to the even neighbour
      {0, 1500, 1000000, 2},   // 1.5 ms
      {0, 2500, 1000000, 2},   // 2.5 ms
      {0, 3500, 1000000, 4},   // 3.5 ms
      {10, 2510, 1000000, 2},  // only the difference counts
      {-5000000, 5000000, 1000000000, 10},
      {0, 1, 3, 333},            // 333.33 ms
      {0, 2, 3, 667},            // 666.67 ms
      {0, 4294967296, 1000, 0},  // 2^32 ms keeps its low 32 bits
      {0, 4294967301, 1000, 5},
      // 1000 * (2^53 + 1) is exact in extended precision, not in double:
      // (2^53 + 1) / 2 = 2^52 + 0.5 rounds to even 2^52, whose low 32 bits are 0.
      {0, 9007199254740993, 2000, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TicksToMilliseconds(c.Start, c.Stop, c.Frequency), c.Milliseconds)
        << c.Start << ".." << c.Stop << " at " << c.Frequency;
  }
}

TEST(Timing, StatisticsOverRuns) {
  TimingStats stats = NewTimingStats();
  EXPECT_EQ(stats.Minimum, 0xFFFFFFFFu);
  EXPECT_EQ(stats.Maximum, 0u);
  EXPECT_EQ(stats.Total, 0u);
  const uint32_t times[] = {5, 3, 9, 3, 7};
  for (uint32_t t : times) AddRunTime(stats, t);
  EXPECT_EQ(stats.Last, 7u);
  EXPECT_EQ(stats.Minimum, 3u);
  EXPECT_EQ(stats.Maximum, 9u);
  EXPECT_EQ(stats.Total, 27u);
  EXPECT_EQ(AverageTime(stats), 0u);  // 27 / 40
}

TEST(Timing, FirstRunSetsTheMinimumEvenAtZero) {
  TimingStats stats = NewTimingStats();
  AddRunTime(stats, 0);
  EXPECT_EQ(stats.Minimum, 0u);
  EXPECT_EQ(stats.Maximum, 0u);
}

TEST(Timing, AverageRoundsDownAndTotalWraps) {
  TimingStats stats = NewTimingStats();
  for (int run = 0; run < 39; ++run) AddRunTime(stats, 2);
  AddRunTime(stats, 1);  // total 79
  EXPECT_EQ(AverageTime(stats), 1u);

  TimingStats wrapped = NewTimingStats();
  AddRunTime(wrapped, 0x80000000u);
  AddRunTime(wrapped, 0x80000000u);
  AddRunTime(wrapped, 120);
  EXPECT_EQ(wrapped.Total, 120u);
  EXPECT_EQ(AverageTime(wrapped), 3u);
}

TEST(Report, LinesInOrderWithExactTexts) {
  TimingStats stats = NewTimingStats();
  for (uint32_t t : {12u, 10u, 15u, 11u}) AddRunTime(stats, t);
  for (int run = 4; run < 40; ++run) AddRunTime(stats, 11);
  TTagCounts results{};
  for (int i = 0; i < TagListCount; ++i) results[static_cast<std::size_t>(i)] = 1000 * i + 7;
  const std::vector<std::string> lines = ReportLines(stats, results.data());
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], std::string("Autor: Lomix, verze 6,  kompilator: ") + plat::CompilerText);
  EXPECT_EQ(lines[1], "Last time = [11]");
  EXPECT_EQ(lines[2], "Min time = [10], Average time = [11], Max time = [15]");
  EXPECT_EQ(lines[3], "<body> = 7");
  EXPECT_EQ(lines[6], "<p> = 3007");
  EXPECT_EQ(lines[20], "<strong> = 17007");
  EXPECT_EQ(lines[22], "<pre> = 19007");
}

TEST(Report, CompilerTextIsNameAndVersion) {
  EXPECT_TRUE(std::regex_match(plat::CompilerText,
                               std::regex("(GCC|Clang|MinGW-w64 GCC) [0-9]+\\.[0-9]+\\.[0-9]+")))
      << plat::CompilerText;
}

TEST(Report, TimesPrintAsSigned32Bit) {
  TimingStats stats = NewTimingStats();
  AddRunTime(stats, 0x80000000u);
  TTagCounts results{};
  const std::vector<std::string> lines = ReportLines(stats, results.data());
  EXPECT_EQ(lines[1], "Last time = [-2147483648]");
}

TEST(Input, CountableLengthNeverExceedsTheLoadedBytes) {
  EXPECT_EQ(CountableLength(1000, 1000), 1000u);
  EXPECT_EQ(CountableLength(5000, 1000), 1000u);  // grew after loading
  EXPECT_EQ(CountableLength(600, 1000), 600u);    // shrank after loading
  EXPECT_EQ(CountableLength(1ull << 33, 1000), 1000u);
  EXPECT_EQ(CountableLength(1000, 700), 700u);  // short read
}

// A file that grows after it was loaded is counted as loaded: the bytes
// appended later are not in memory, so they are not counted.
TEST(Input, FileGrowingAfterLoadIsCountedAsLoaded) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tagbench-grow.bin";
  std::mt19937 random(3);
  const std::string original = RandomStream(random, {3000, 0.5, false, 0});
  std::ofstream(path, std::ios::binary) << original;

  bool shared = false;
  {
    const TLoadedInput input(path.string().c_str());
    ASSERT_EQ(input.Loaded, original.size());
    std::ofstream grow(path, std::ios::binary | std::ios::app);
    shared = static_cast<bool>(grow);
    if (shared) {
      grow << Record("<body>") << Record("<body>");
      grow.close();
      ASSERT_GT(input.Stream.Size(), input.Loaded);
      TTagCounts counts{};
      const TimingStats stats = TimeRuns(input, counts.data());
      EXPECT_EQ(counts, ModelCounts(original));
      EXPECT_LE(stats.Minimum, stats.Maximum);
    }
  }
  std::filesystem::remove(path);
  if (!shared)
    GTEST_SKIP() << "the open stream does not share the file for writing (as on Windows)";
}

}  // namespace
