// TagTime's check of its runs (src/RunCheck.h): which records it changes
// and where, that a right counter passes all runs on the changed buffer and
// leaves it as loaded, and that counts kept from an earlier run are named.
// The program with a counter that keeps them: TagBenchEndToEndTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Counter.h"
#include "Errors.h"
#include "Records.h"
#include "RunCheck.h"
#include "TagBench.h"

namespace {

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

std::vector<TRecordChange> Planned(const std::string& bytes, uint32_t count = RunCount - 2) {
  return PlannedChanges(Bytes(bytes), static_cast<uint32_t>(bytes.size()), count);
}

TEST(RunCheck, EveryTagButTableAndStrongHasAPartnerOfItsLength) {
  for (int tag = 0; tag < TagListCount; ++tag) {
    const int partner = SameLengthPartner(tag);
    const std::string text = TagList[tag];
    if (text == "<table>" || text == "<strong>") {
      EXPECT_EQ(partner, -1) << text;
      continue;
    }
    ASSERT_GE(partner, 0) << text;
    EXPECT_NE(partner, tag);
    EXPECT_EQ(std::strlen(TagList[partner]), text.size()) << text;
  }
}

TEST(RunCheck, ChangesAreCountedOpeningRecordsSpreadOverTheBuffer) {
  std::mt19937 random(5);
  const std::string bytes = RandomStream(random, {200000, 0.5, true, 1});
  const std::vector<TRecordChange> changes = Planned(bytes);
  ASSERT_EQ(changes.size(), RunCount - 2);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const TRecordChange& c = changes[i];
    // Each in its own stretch of the buffer, at a "<" of an opening record.
    EXPECT_GE(c.At, i * bytes.size() / changes.size());
    EXPECT_LT(c.At, (i + 1) * bytes.size() / changes.size());
    EXPECT_EQ(bytes.compare(c.At, std::strlen(TagList[c.From]), TagList[c.From]), 0) << c.At;
    EXPECT_EQ(c.To, SameLengthPartner(c.From));
    EXPECT_TRUE(ReachesCount(c.At, bytes.size()));
  }
}

TEST(RunCheck, NoChangeWhereItsEffectIsNotCertain) {
  std::mt19937 random(6);
  std::string broken = RandomStream(random, {5000, 0.5, false, 0});
  broken[broken.size() / 2] = 'x';
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"empty", ""},
      {"only tags without a partner", Record("<table>") + Record("<strong>") + "<table>"},
      {"closing records only", Record("<p>", true) + Record("<div>", true)},
      {"the one partnered record too near the end to count", Record("<table>") + "<em>"},
      {"a byte that no record holds", broken},
      {"a last record cut short", Record("<a>") + "<di"},
      {"bytes before the first record", "x" + Record("<a>") + Record("<p>")},
  };
  for (const auto& c : cases) EXPECT_TRUE(Planned(c.Bytes).empty()) << c.Name;
}

// A right counter's counts: the records', or on other bytes those of the
// records before the first fault (the same for the same bytes).
TTagCounts RightCounts(const std::string& bytes) {
  const TPlainRead read = PlainRead(bytes);
  return read.WellFormed || read.CutShort ? ModelCounts(bytes) : read.Counts;
}

// The runs of a counter on buffer, each given counts by countOf(run, the
// counts of what the buffer then holds); returns the error, if any.
template <typename TCountOf>
std::string RunAll(std::string& buffer, TCountOf countOf) {
  TRunCheck check(reinterpret_cast<uint8_t*>(buffer.data()), RunCount);
  try {
    for (uint32_t run = 0; run < RunCount; ++run) {
      check.BeforeRun(run);
      const TTagCounts counts = countOf(run, RightCounts(buffer));
      check.AfterRun(run, static_cast<uint32_t>(buffer.size()), counts.data());
    }
  } catch (const plat::Exception& error) {
    return error.Message();
  }
  return "";
}

TEST(RunCheck, RightCountsPassEveryRunAndTheLastRunCountsTheBufferAsLoaded) {
  std::mt19937 random(7);
  for (const std::string& loaded : {RandomStream(random, {100000, 0.3, false, 0}),
                                    Record("<h1>") + Record("<table>"), std::string(300, 'z')}) {
    std::string buffer = loaded;
    std::vector<std::string> seen;
    EXPECT_EQ(RunAll(buffer,
                     [&](uint32_t, const TTagCounts& right) {
                       seen.push_back(buffer);
                       return right;
                     }),
              "");
    EXPECT_EQ(seen.back(), loaded);
    EXPECT_EQ(buffer, loaded);
    // Where two records or more can change, each run's buffer differs from
    // the run's before (with one, the runs between the first and the last
    // share theirs).
    if (Planned(loaded).size() >= 2) {
      for (std::size_t run = 1; run < seen.size(); ++run)
        EXPECT_NE(seen[run], seen[run - 1]) << run;
    }
  }
}

TEST(RunCheck, CountsOfAnEarlierRunAreNamedWithTheRunTheTagAndBothCounts) {
  std::mt19937 random(8);
  const std::string loaded = RandomStream(random, {100000, 0.3, false, 0});
  const std::vector<TRecordChange> changes = Planned(loaded);
  ASSERT_FALSE(changes.empty());
  const TTagCounts first = ModelCounts(loaded);
  std::string buffer = loaded;
  // The first run's counts given again: the second run's buffer has the
  // first change, so its old tag is one fewer.
  const std::string error = RunAll(buffer, [&](uint32_t, const TTagCounts&) { return first; });
  const TRecordChange& c = changes[0];
  const auto from = static_cast<std::size_t>(c.From);
  EXPECT_EQ(error, std::string("Run 2 of 40 counted ") + TagList[c.From] + " = " +
                       std::to_string(first[from]) + ", expected " +
                       std::to_string(first[from] - 1) + " (the buffer with " + TagList[c.From] +
                       " at offset " + std::to_string(c.At) + " made " + TagList[c.To] + ")");
  // The run before the last given again: the last run counts the buffer as loaded.
  buffer = loaded;
  TTagCounts before{};
  const std::string last = RunAll(buffer, [&](uint32_t run, const TTagCounts& right) {
    const TTagCounts given = run + 1 == RunCount ? before : right;
    before = right;
    return given;
  });
  EXPECT_TRUE(std::regex_match(last, std::regex("Run 40 of 40 counted <\\w+> = \\d+, expected \\d+ "
                                                "\\(the buffer as the first run counted it\\)")))
      << last;
}

TEST(RunCheck, ARunOfAnotherLengthIsNotCompared) {
  std::mt19937 random(9);
  std::string buffer = RandomStream(random, {20000, 0.3, false, 0});
  const auto length = static_cast<uint32_t>(buffer.size());
  TRunCheck check(reinterpret_cast<uint8_t*>(buffer.data()), RunCount);
  const TTagCounts first = ModelCounts(buffer);
  check.AfterRun(0, length, first.data());
  check.BeforeRun(1);
  // The file shrank: the shorter count is not the first run's, and no fault.
  const TTagCounts shorter = ModelCounts(std::string_view(buffer).substr(0, length / 2));
  EXPECT_NO_THROW(check.AfterRun(1, length / 2, shorter.data()));
  EXPECT_THROW(check.AfterRun(1, length, first.data()), plat::Exception);
}

}  // namespace
