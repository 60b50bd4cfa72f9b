// The record checker: its fast walk against the plain reference (the seed
// cases at every prefix and alignment, long streams across the walk's
// lanes, a changed or missing byte at every position), and the faults it
// names. The generator: TagDataTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordCheck.h"
#include "Records.h"
#include "SeedCases.h"

namespace {

// CheckRecords agrees with the plain reference on bytes: the verdict, where
// the fault is, and the records and counts before it.
testing::AssertionResult AgreesWithThePlainReader(std::string_view bytes) {
  const TCheckResult checked = CheckRecords(bytes);
  const TPlainRead plain = PlainRead(bytes);
  if (checked.WellFormed != plain.WellFormed || checked.Records != plain.Records ||
      AsTagCounts(checked.Counts) != plain.Counts ||
      (!plain.WellFormed && checked.FaultOffset != plain.FaultOffset)) {
    return testing::AssertionFailure()
           << "checker: " << (checked.WellFormed ? "well-formed" : "fault at ")
           << checked.FaultOffset << ", " << checked.Records
           << " records; plain reader: " << (plain.WellFormed ? "well-formed" : "fault at ")
           << plain.FaultOffset << ", " << plain.Records << " records"
           << (AsTagCounts(checked.Counts) == plain.Counts ? "" : "; the counts differ");
  }
  if (plain.CutShort && checked.Fault.rfind("record cut short", 0) != 0)
    return testing::AssertionFailure() << "a record cut short named " << checked.Fault;
  return testing::AssertionSuccess();
}

// bytes at offset shift of a block that ends with them, so that
// AddressSanitizer sees any read past them.
testing::AssertionResult AgreesAt(const std::string& bytes, std::size_t shift) {
  const auto block = std::make_unique<char[]>(shift + bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get() + shift);
  return AgreesWithThePlainReader({block.get() + shift, bytes.size()});
}

TEST(Check, SeedsAgreeWithThePlainReaderAtEveryPrefixAndAlignment) {
  for (const TSeedCase& seed : SeedCases()) {
    for (std::size_t length = 0; length <= seed.Bytes.size(); ++length) {
      for (std::size_t shift = 0; shift < 8; ++shift) {
        ASSERT_TRUE(AgreesAt(seed.Bytes.substr(0, length), shift))
            << seed.Name << ", prefix " << length << ", shift " << shift;
      }
    }
    if (seed.WellFormed) {
      EXPECT_EQ(AsTagCounts(CheckRecords(seed.Bytes).Counts), seed.Expected) << seed.Name;
    }
  }
}

// Streams of each shape around the size where the walk splits into lanes,
// and well past it.
TEST(Check, LongStreamsAgreeWithThePlainReader) {
  constexpr std::size_t LaneSplit = 4 * 65536 + 16;
  std::mt19937 random(17);
  const TStreamShape shapes[] = {
      {0, 0.5, false, 0}, {0, 0.0, true, 1}, {0, 1.0, false, 2}, {0, 0.4, true, 0}};
  for (const std::size_t size : {LaneSplit - 40, LaneSplit, LaneSplit + 40, std::size_t{1} << 20}) {
    for (TStreamShape shape : shapes) {
      shape.MinBytes = size;
      const std::string bytes = RandomStream(random, shape);
      ASSERT_TRUE(AgreesWithThePlainReader(bytes)) << size << " bytes, cut " << shape.CutLast;
      EXPECT_TRUE(CheckRecords(bytes).WellFormed);
      EXPECT_EQ(CheckRecords(bytes).Records, std::count(bytes.begin(), bytes.end(), '<'));
    }
  }
}

// One byte changed to each of a few that matter, or left out, at every
// position of a short stream, and around where each lane of a long one
// starts and at its ends.
TEST(Check, AChangedOrMissingByteAnywhereAgreesWithThePlainReader) {
  std::mt19937 random(23);
  const std::string shortStream = RandomStream(random, {300, 0.5, true, 0});
  const std::string longStream = RandomStream(random, {300000, 0.5, true, 0});
  std::vector<std::pair<const std::string*, std::size_t>> places;
  for (std::size_t at = 0; at < shortStream.size(); ++at) places.emplace_back(&shortStream, at);
  const std::size_t stretch = (longStream.size() - 15) / 4;
  for (const std::size_t middle :
       {std::size_t{24}, stretch, 2 * stretch, 3 * stretch, longStream.size() - 24}) {
    for (std::size_t at = middle - 12; at < middle + 12; ++at) places.emplace_back(&longStream, at);
  }
  for (const auto& [stream, at] : places) {
    for (const char byte : {'<', '/', 'x', '>', '\0'}) {
      std::string changed = *stream;
      changed[at] = byte;
      ASSERT_TRUE(AgreesWithThePlainReader(changed)) << at << " set to " << byte;
    }
    std::string missing = *stream;
    missing.erase(at, 1);
    ASSERT_TRUE(AgreesWithThePlainReader(missing)) << at << " left out";
  }
}

// Record starts of bytes in [from, to): where a fault can be put between
// well-formed records.
std::vector<std::size_t> RecordStarts(const std::string& bytes, std::size_t from, std::size_t to) {
  std::vector<std::size_t> starts;
  for (std::size_t at = bytes.find('<', from); at < to; at = bytes.find('<', at + 1))
    starts.push_back(at);
  return starts;
}

// The same fault gives the same offset and message wherever it is: at the
// start, after every size of well-formed records up to 40 bytes, around
// each quarter of a file large enough to be walked in stretches, and in
// the last bytes of a file.
TEST(Check, EachFaultIsNamedTheSameWhereverItIs) {
  struct TFault {
    const char* Bytes;
    uint64_t Offset;  // from the fault's first byte
    const char* Message;
    bool Last;  // only at the end of a file: what follows would change it
  };
  const TFault faults[] = {
      {"x<p>\r\n", 0, "expected \"<\" to start a record, found \"x\"", false},
      {"\r\n", 0, "expected \"<\" to start a record, found \"\\x0d\"", false},
      {"<span>\r\n", 1, "unlisted tag name \"span>\"", false},
      {"</Body>\r\n", 2, "unlisted tag name \"Body>\"", false},
      {"<h5>\r\n", 1, "unlisted tag name \"h5>\"", false},
      {"<>\r\n", 1, "unlisted tag name \">\"", false},
      {"<abcdefghijklmnopqrstuvwxyz>\r\n", 1, "unlisted tag name \"abcdefghijklmnop\"", false},
      {"<p>\r<", 4, "\"<\" inside the two bytes after a record", false},
      {"<p><a>\r\n", 3, "\"<\" inside the two bytes after a record", false},
      {"</strong>x<", 10, "\"<\" inside the two bytes after a record", false},
      {"<stro", 0, "record cut short: \"<stro\"", true},
      {"</", 0, "record cut short: \"</\"", true},
      {"<", 0, "record cut short: \"<\"", true},
      {"<xyz", 1, "unlisted tag name \"xyz\"", true},
  };
  const std::string large =
      GeneratedRecords({300000, 11, 0.5, TTagMix::Html, TLineEnds::Random, true});
  const std::string after =
      GeneratedRecords({30, 12, 0.5, TTagMix::Uniform, TLineEnds::CrLf, true});
  // Files of a prefix, the fault, and a suffix unless the fault ends the file.
  std::vector<std::pair<std::string, std::string>> places;
  for (uint64_t size = 0; size <= 40; ++size) {
    if (size > 0 && size < 5) continue;  // no records fill 1 to 4 bytes
    places.emplace_back(
        GeneratedRecords({size, 13, 0.5, TTagMix::Uniform, TLineEnds::Random, true}), after);
  }
  for (const std::size_t quarter : {large.size() / 4, large.size() / 2, large.size() * 3 / 4}) {
    for (const std::size_t cut : RecordStarts(large, quarter - 40, quarter + 40)) {
      places.emplace_back(large.substr(0, cut), large.substr(cut));
    }
  }
  for (const std::size_t cut : RecordStarts(large, large.size() - 40, large.size())) {
    places.emplace_back(large.substr(0, cut), large.substr(cut));
  }
  places.emplace_back(large, "");
  for (const TFault& fault : faults) {
    for (const auto& [before, rest] : places) {
      SCOPED_TRACE(std::string(fault.Bytes) + " after " + std::to_string(before.size()) + " bytes");
      const TCheckResult result = CheckRecords(before + fault.Bytes + (fault.Last ? "" : rest));
      EXPECT_FALSE(result.WellFormed);
      EXPECT_EQ(result.FaultOffset, before.size() + fault.Offset);
      EXPECT_EQ(result.Fault, fault.Message);
    }
  }
}

TEST(Check, WellFormedEndsAndTheirCounts) {
  struct TCase {
    std::string Bytes;
    TTagCounts Counts;
  };
  const TCase cases[] = {
      {"", {}},
      {"<em>", {}},  // last record without its ends: too short to count
      {"<div>", Counts({{"<div>", 1}})},
      {"<a>\r", {}},
      {Record("<a>") + "</a>", Counts({{"<a>", 1}})},
      {Record("<h1>", false, "<<").substr(0, 4), {}},
  };
  for (const TCase& c : cases) {
    const TCheckResult result = CheckRecords(c.Bytes);
    EXPECT_TRUE(result.WellFormed) << c.Bytes << ": " << result.Fault;
    EXPECT_EQ(AsTagCounts(result.Counts), c.Counts) << c.Bytes;
  }
}

}  // namespace
