// The scan kernel's table and its walk on input that is not well-formed:
// the seed cases' own counts, which for bytes that are not records only
// the default counter's walk defines. Every counter through the seed cases
// at every alignment against the reference: CounterSuite.cpp; random
// streams: SplitTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "CountCopy.h"
#include "Records.h"
#include "SeedCases.h"
#include "uLomixV6.h"

namespace {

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

// Every seed, malformed ones included, below and above the split.
TEST(ScanKernel, CountsEverySeedAsItsCaseSays) {
  for (const TSeedCase& seed : SeedCases()) {
    EXPECT_EQ(CountWithCountTags(seed.Bytes), seed.Expected) << seed.Name;
    std::string closingRecords;
    for (int i = 0; i < 8; ++i) closingRecords += Record("<strong>", true);
    EXPECT_EQ(CountWithCountTags(closingRecords + seed.Bytes), seed.Expected)
        << seed.Name << " behind closing records";
  }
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
