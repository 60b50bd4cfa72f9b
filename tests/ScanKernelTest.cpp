// The scan kernel and the counting entry on hand-written ranges: the rules at
// the end of a range, closing records, and input that is not well-formed.
// Each case runs at every buffer alignment with guard bytes behind the range
// that would be counted if they were read. Random streams: SplitTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Records.h"
#include "SeedCases.h"
#include "uLomixV6.h"

namespace {

// The range at offset `shift` of a block whose bytes after the range spell
// opening <body> records, so that reading past the range changes the counts.
TTagCounts CountShifted(const std::string& bytes, std::size_t shift, bool useCountTags) {
  const std::string guard = "body>\r\n<body>\r\n<body>\r\n";
  std::vector<uint8_t> block(shift + bytes.size() + guard.size(), 0);
  std::memcpy(block.data() + shift, bytes.data(), bytes.size());
  std::memcpy(block.data() + shift + bytes.size(), guard.data(), guard.size());
  const uint8_t* range = block.data() + shift;
  TTagCounts counts{};
  if (useCountTags) {
    CountTags(range, static_cast<uint32_t>(bytes.size()), counts.data());
  } else {
    static TKeyCounts table;
    ScanRange(range, static_cast<uint32_t>(bytes.size()), table);
    counts = CountsAtTagKeys(table);
  }
  return counts;
}

TEST(ScanKernel, BoundaryRulesAtEveryAlignment) {
  for (const TSeedCase& c : SeedCases()) {
    SCOPED_TRACE(c.Name);
    for (std::size_t shift = 0; shift < 16; ++shift) {
      EXPECT_EQ(CountShifted(c.Bytes, shift, false), c.Expected) << "ScanRange, shift " << shift;
      EXPECT_EQ(CountShifted(c.Bytes, shift, true), c.Expected) << "CountTags, shift " << shift;
    }
  }
}

TEST(ScanKernel, ClearsTheTableEvenForAnEmptyRange) {
  static TKeyCounts table;
  table.fill(7);
  ScanRange(nullptr, 0, table);
  EXPECT_EQ(std::count(table.begin(), table.end(), 0), KeySpace);
}

TEST(ScanKernel, ClosingRecordsLeaveTheirNameKeyAtZero) {
  static TKeyCounts table;
  const std::string bytes = Record("<div>", true) + Record("<div>", true) + Record("<a>");
  ScanRange(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
            table);
  EXPECT_EQ(table[TagKey(TagIndex("<div>"))], 0);
  EXPECT_EQ(table[TagKey(TagIndex("<a>"))], 1);
}

TEST(CountTags, ReturnsTheTagCount) {
  int32_t results[TagListCount];
  const std::string bytes = Record("<ul>");
  EXPECT_EQ(CountTags(reinterpret_cast<const uint8_t*>(bytes.data()), 0, results), 20);
  EXPECT_EQ(CountTags(reinterpret_cast<const uint8_t*>(bytes.data()), 6, results), 20);
}

// Arbitrary bytes: the walk always ends; whatever it counts is bounded by
// the number of positions it could have visited.
TEST(ScanKernel, EndsOnArbitraryBytes) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 400, '\0');
    const char alphabet[] = "</>bodyhtmlpaeiuvgcrsn12\r\n";
    for (char& byte : bytes) {
      byte = round % 2 ? static_cast<char>(random() % 256)
                       : alphabet[random() % (sizeof alphabet - 1)];
    }
    const TTagCounts counts = CountWithCountTags(bytes);
    int64_t total = 0;
    for (int32_t count : counts) total += count;
    EXPECT_LE(total, static_cast<int64_t>(bytes.size()));
  }
}

}  // namespace
