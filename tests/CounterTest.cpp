// Every counter through the same seed cases: the scan kernel, CountTags and
// each contender of the throughput suite. Each well-formed seed runs at
// every prefix and alignment, and behind fillers that move it across the
// 64-byte blocks of the SIMD scan and the split of CountTags. Buffers end
// exactly where the bytes end (AddressSanitizer sees any read past them),
// except for counters that read whole blocks, whose padding spells records
// that would be counted if they were read as data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Contenders.h"
#include "RecordCheck.h"
#include "Records.h"
#include "SeedCases.h"

namespace {

struct TCounter {
  const char* Name;
  TTagCounts (*Count)(const uint8_t* data, uint32_t length);
  bool ReadsPadding;
  bool MatchesWholeTexts;  // finds whole tag texts, so a text cut at the end is no tag to it
};

std::vector<TCounter> Counters() {
  std::vector<TCounter> counters = {
      {"ScanRange", CountWithScanRange, false, false},
      {"CountTags", CountWithCountTags, false, false},
      {"find", CountWithFind, false, true},
      {"memchr", CountWithMemchr, false, false},
      {"SSE2 bitmask", CountWithBitmask, true, false},
  };
  if (HyperscanAvailable()) counters.push_back({"Hyperscan", CountWithHyperscan, false, true});
  return counters;
}

// bytes at offset shift of a fresh block that ends with them, or with the
// padding after them.
TTagCounts CountPlaced(const TCounter& counter, const std::string& bytes, std::size_t shift) {
  const std::string guard =
      "<body>\r\n<body>\r\n<body>\r\n<body>\r\n<body>\r\n<body>\r\n<body>\r\n<body>\r\n";
  const std::size_t padding = counter.ReadsPadding ? BufferPadding : 0;
  const std::size_t size = shift + bytes.size() + padding;
  const auto block = std::make_unique<uint8_t[]>(size);
  if (!bytes.empty()) std::memcpy(block.get() + shift, bytes.data(), bytes.size());
  for (std::size_t i = 0; i < padding; ++i)
    block[shift + bytes.size() + i] = static_cast<uint8_t>(guard[i % guard.size()]);
  return counter.Count(block.get() + shift, static_cast<uint32_t>(bytes.size()));
}

// Well-formed records of exactly length bytes (none of 1 to 4 exist).
std::string Filler(std::size_t length) {
  static const char* const byLength[] = {"<a>", "<em>", "<pre>", "<code>", "<table>", "<strong>"};
  std::string filler;
  while (length > 0) {
    const std::size_t take = length <= 11 ? length : (length - 11 >= 5 ? 11 : length - 5);
    filler += take == 11 ? Record("<strong>", true) : Record(byLength[take - 5]);
    length -= take;
  }
  return filler;
}

TEST(Counters, EveryWellFormedSeedAtEveryPrefixAndAlignment) {
  for (const TCounter& counter : Counters()) {
    for (const TSeedCase& seed : SeedCases()) {
      if (!seed.WellFormed) continue;
      for (std::size_t length = 0; length <= seed.Bytes.size(); ++length) {
        const std::string prefix = seed.Bytes.substr(0, length);
        // A prefix that cuts a tag text is not records; only the key lookups count it as the kernel
        // does.
        if (counter.MatchesWholeTexts && !CheckRecords(prefix).WellFormed) continue;
        const TTagCounts expected = ModelCounts(prefix);
        for (std::size_t shift = 0; shift < 16; ++shift) {
          ASSERT_EQ(CountPlaced(counter, prefix, shift), expected)
              << counter.Name << ", " << seed.Name << ", prefix " << length << ", shift " << shift;
        }
      }
      EXPECT_EQ(CountPlaced(counter, seed.Bytes, 0), seed.Expected)
          << counter.Name << ", " << seed.Name;
    }
  }
}

TEST(Counters, SeedsAcrossBlockBoundariesAndTheSplit) {
  ASSERT_EQ(Filler(23).size(), 23u);
  for (const TCounter& counter : Counters()) {
    for (const TSeedCase& seed : SeedCases()) {
      if (!seed.WellFormed) continue;
      for (std::size_t before = 0; before <= 140; ++before) {
        if (before >= 1 && before <= 4) continue;
        const std::string bytes = Filler(before) + seed.Bytes;
        ASSERT_EQ(CountPlaced(counter, bytes, 0), ModelCounts(bytes))
            << counter.Name << ", " << seed.Name << " after " << before << " bytes";
      }
    }
  }
}

}  // namespace
