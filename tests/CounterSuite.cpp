// Every counter through the same seed cases: the scan kernel, CountTags and,
// where the throughput suite is built, each of its contenders. Each seed
// runs at every alignment (every prefix too for well-formed seeds, against
// the plain reference), and behind fillers that move it across the 64-byte
// blocks of the SIMD scan and the split of CountTags. Each range is placed
// twice: where its block ends (AddressSanitizer sees any read past it), and
// before guard bytes that spell records which would be counted if they were
// read; counters that read whole blocks get the guard as their padding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Counter.h"
#include "Records.h"
#include "SeedCases.h"

namespace {

// The counter this suite is linked with, through its interface.
struct TCounter {
  const char* Name;
  TTagCounts (*Count)(const uint8_t* data, uint32_t length);
  bool ReadsPadding;
  bool MatchesWholeTexts;  // finds whole tag texts, so a text cut at the end is no tag to it
};

TTagCounts CountTagsCounts(const uint8_t* data, uint32_t length) {
  TTagCounts results{};
  CountTags(data, length, results.data());
  return results;
}

std::vector<TCounter> Counters() { return {{CounterAuthor, CountTagsCounts, false, true}}; }

constexpr std::size_t GuardBytes = 64;

// bytes at offset shift of a fresh block that ends with them or, guarded
// (always for counters that read padding), with guard bytes after them.
TTagCounts CountPlaced(const TCounter& counter, const std::string& bytes, std::size_t shift,
                       bool guarded) {
  const std::string guard = "body>\r\n<body>\r\n<";
  const std::size_t padding = guarded || counter.ReadsPadding ? GuardBytes : 0;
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

TEST(Counters, EverySeedAtEveryAlignmentAndEveryPrefix) {
  for (const TCounter& counter : Counters()) {
    for (const TSeedCase& seed : SeedCases()) {
      SCOPED_TRACE(std::string(counter.Name) + ", " + seed.Name);
      for (std::size_t shift = 0; shift < 16; ++shift) {
        for (const bool guarded : {false, true}) {
          ASSERT_EQ(CountPlaced(counter, seed.Bytes, shift, guarded), seed.Expected)
              << "shift " << shift << (guarded ? ", guarded" : "");
        }
      }
      if (!seed.WellFormed) continue;
      for (std::size_t length = 0; length < seed.Bytes.size(); ++length) {
        const std::string prefix = seed.Bytes.substr(0, length);
        // A prefix that cuts a tag text is no record to counters that find
        // whole texts; only the key lookups count it, as the kernel does.
        if (counter.MatchesWholeTexts && !PlainRead(prefix).WellFormed) continue;
        for (std::size_t shift = 0; shift < 16; ++shift) {
          for (const bool guarded : {false, true}) {
            ASSERT_EQ(CountPlaced(counter, prefix, shift, guarded), ModelCounts(prefix))
                << "prefix " << length << ", shift " << shift << (guarded ? ", guarded" : "");
          }
        }
      }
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
        for (const bool guarded : {false, true}) {
          ASSERT_EQ(CountPlaced(counter, bytes, 0, guarded), ModelCounts(bytes))
              << counter.Name << ", " << seed.Name << " after " << before << " bytes"
              << (guarded ? ", guarded" : "");
        }
      }
    }
  }
}

}  // namespace
