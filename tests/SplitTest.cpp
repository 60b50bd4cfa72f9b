// The two-thread split: where the buffer is cut, and that two threads, one
// range and the plain model agree on random well-formed streams, on every
// prefix of them (so every cut point and every length around 64), with any
// trailing bytes and with the last record cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CountCopy.h"
#include "Records.h"
#include "uLomixV6.h"

namespace {

// The 20 tag counts of a single ScanRange on an exact-size heap copy.
TTagCounts CountWithScanRange(std::string_view bytes) {
  const auto copy = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  static TKeyCounts table;
  ScanRange(copy.get(), static_cast<uint32_t>(bytes.size()), table);
  return CountsAtTagKeys(table);
}

uint32_t SplitOf(const std::string& bytes) {
  return SplitPoint(reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()));
}

TEST(Split, CutsAtTheFirstBracketFromTheMiddleOn) {
  struct TCase {
    std::string Bytes;
    uint32_t Split;
  };
  const TCase cases[] = {
      {std::string(32, 'x') + "<" + std::string(31, 'x'), 32},  // the middle byte is "<"
      {std::string(33, 'x') + "<" + std::string(30, 'x'), 33},
      {std::string(31, 'x') + "<" + std::string(32, 'x'), 64},  // "<" only before the middle
      {std::string(63, 'x') + "<", 63},                         // at the very end
      {std::string(65, 'x'), 65},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitOf(c.Bytes), c.Split) << c.Bytes;
}

TEST(Split, MiddleBracketStartsRangeB) {
  const std::string half =
      Record("<strong>") + Record("<table>") + Record("<body>") + Record("<p>");
  ASSERT_EQ(half.size(), 32u);
  const std::string bytes = half + half;
  EXPECT_EQ(SplitOf(bytes), 32u);
  EXPECT_EQ(CountWithCountTags(bytes),
            Counts({{"<strong>", 2}, {"<table>", 2}, {"<body>", 2}, {"<p>", 2}}));
}

TEST(Split, AgreesWithOneRangeAndTheModelOnEveryPrefix) {
  std::mt19937 random(2024);
  const TStreamShape shapes[] = {
      {300, 0.5, false, 0}, {300, 0.0, false, 0}, {300, 1.0, false, 0},
      {300, 0.5, true, 0},  {300, 0.3, true, 1},  {300, 0.7, false, 2},
  };
  for (const TStreamShape& shape : shapes) {
    for (int round = 0; round < 6; ++round) {
      const std::string stream = RandomStream(random, shape);
      for (std::size_t length = 0; length <= stream.size(); ++length) {
        const std::string prefix = stream.substr(0, length);
        const TTagCounts model = ModelCounts(prefix);
        ASSERT_EQ(CountWithCountTags(prefix), model) << "length " << length << ": " << prefix;
        ASSERT_EQ(CountWithScanRange(prefix), model) << "length " << length;
      }
    }
  }
}

TEST(Split, AgreesOnLargerStreams) {
  std::mt19937 random(99);
  for (std::size_t size : {1000u, 4096u, 65536u, 1000000u}) {
    for (bool randomEnds : {false, true}) {
      const std::string stream =
          RandomStream(random, {size, 0.5, randomEnds, static_cast<int>(size % 3)});
      EXPECT_EQ(CountWithCountTags(stream), ModelCounts(stream)) << size;
    }
  }
}

TEST(Split, NoBracketAfterTheMiddleCountsEverythingInRangeA) {
  std::string bytes = Record("<html>") + Record("<head>") + Record("<body>") + Record("<div>");
  const TTagCounts expected = ModelCounts(bytes);
  bytes.append(40, 'z');
  ASSERT_EQ(SplitOf(bytes), bytes.size());
  EXPECT_EQ(CountWithCountTags(bytes), expected);
}

TEST(Split, RepeatedCallsGiveTheSameCounts) {
  std::mt19937 random(11);
  const std::string stream = RandomStream(random, {20000, 0.5, true, 0});
  const TTagCounts model = ModelCounts(stream);
  for (int call = 0; call < 200; ++call) ASSERT_EQ(CountWithCountTags(stream), model) << call;
}

}  // namespace
