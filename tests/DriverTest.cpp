// The driver's arithmetic and texts: the milliseconds of a run from counter
// readings, the statistics, the report lines, and the length a run counts
// when the file changes after it was loaded. The whole program: EndToEndTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <utility>
#include <vector>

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

// Expected values from exact integer arithmetic: floor(1e9 * ticks / frequency).
TEST(Timing, NanosecondsFromCounterReadingsAtAnyFrequency) {
  constexpr int64_t Largest = INT64_MAX;
  struct TCase {
    int64_t Start, Stop, Frequency;
    uint64_t Nanoseconds;
  };
  const TCase cases[] = {
      {0, 0, 1000000000, 0},
      {5, 17000000005, 1000000000, 17000000000u},  // Linux: ticks are nanoseconds
      {0, 170000, 10000000, 17000000},             // Windows' 10 MHz
      {0, 1, 3, 333333333},                        // rounded down
      {0, 2, 3, 666666666},
      {0, 3, 3, 1000000000},
      {-5, 5, 1, 10000000000u},
      {0, Largest - 1, Largest, 999999999},  // the remainder times 1e9 would overflow
      {0, Largest, Largest, 1000000000},
      {-Largest - 1, Largest, Largest, 2000000000},               // 2^64 - 1 ticks
      {0, 3, 4611686018427387904, 0},                             // 2^62 per second
      {0, 6917529027641081856, 4611686018427387904, 1500000000},  // 1.5 s at 2^62
      {0, 18446744073, 1, 18446744073000000000u},                 // the most whole seconds that fit
      {0, 1000000007, 1000000009, 999999998},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TicksToNanoseconds(c.Start, c.Stop, c.Frequency), c.Nanoseconds)
        << c.Start << ".." << c.Stop << " at " << c.Frequency;
  }
}

TEST(Report, RunTimesLineListsEveryRunInOrder) {
  TRunNanoseconds nanoseconds{};
  for (std::size_t run = 0; run < nanoseconds.size(); ++run) nanoseconds[run] = 1000 + run;
  nanoseconds[39] = UINT64_MAX;
  std::string expected = "Run times ns = [";
  for (int run = 0; run < 39; ++run) expected += std::to_string(1000 + run) + ", ";
  EXPECT_EQ(RunTimesLine(nanoseconds), expected + "18446744073709551615]");
}

// The statistics after runs of the given times (expanded: count x time).
TEST(Timing, StatisticsOverRuns) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int, uint32_t>> Runs;
    uint32_t Last, Minimum, Maximum, Total, Average;
  };
  const TCase cases[] = {
      {"no run yet", {}, 0, 0xFFFFFFFFu, 0, 0, 0},
      {"the first run sets the minimum, even at 0", {{1, 0}}, 0, 0, 0, 0, 0},
      {"mixed times, the average over 40 runs",
       {{1, 5}, {1, 3}, {1, 9}, {1, 3}, {1, 7}},
       7,
       3,
       9,
       27,
       0},
      {"the average rounds down", {{39, 2}, {1, 1}}, 1, 1, 2, 79, 1},
      {"the total wraps", {{2, 0x80000000u}, {1, 120}}, 120, 120, 0x80000000u, 120, 3},
  };
  for (const TCase& c : cases) {
    TimingStats stats = NewTimingStats();
    for (const auto& [count, time] : c.Runs) {
      for (int run = 0; run < count; ++run) AddRunTime(stats, time);
    }
    EXPECT_EQ(stats.Last, c.Last) << c.Name;
    EXPECT_EQ(stats.Minimum, c.Minimum) << c.Name;
    EXPECT_EQ(stats.Maximum, c.Maximum) << c.Name;
    EXPECT_EQ(stats.Total, c.Total) << c.Name;
    EXPECT_EQ(AverageTime(stats), c.Average) << c.Name;
  }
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
