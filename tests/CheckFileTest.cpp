// TagData check's windowed reading (tools/CheckFile): through views of a few
// hundred bytes it must give what one check of the whole bytes gives, for
// well-formed streams and for every kind of fault wherever it falls
// relative to the views' ends, their cuts and the following windows. Also
// the note on a file's size that check and gen add to their last line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CheckFile.h"
#include "Messages.h"
#include "Records.h"

namespace {

// The check through views of window bytes; a view is only valid until the
// next, as on Windows: the previous one is overwritten.
TCheckResult CheckThroughViews(const std::string& bytes, std::size_t window) {
  std::string view;
  return CheckInViews(bytes.size(), window, [&](uint64_t offset, std::size_t length) {
    view.assign(std::string(length, '#'));
    view.assign(bytes, static_cast<std::size_t>(offset), length);
    return std::string_view(view);
  });
}

void ExpectSameResult(const std::string& bytes, std::size_t window, const std::string& what) {
  const TCheckResult whole = CheckRecords(bytes);
  const TCheckResult viewed = CheckThroughViews(bytes, window);
  SCOPED_TRACE(what + ", window " + std::to_string(window) + ", " + std::to_string(bytes.size()) +
               " bytes");
  ASSERT_EQ(viewed.WellFormed, whole.WellFormed);
  EXPECT_EQ(viewed.FaultOffset, whole.FaultOffset);
  EXPECT_EQ(viewed.Fault, whole.Fault);
  if (whole.WellFormed) {
    EXPECT_EQ(viewed.Records, whole.Records);
    EXPECT_EQ(viewed.Counts, whole.Counts);
  }
}

const std::size_t Windows[] = {SmallestCheckWindow, SmallestCheckWindow + 1, 300, 1000};

TEST(CheckInViews, WellFormedStreamsGiveTheWholeChecksCounts) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 40; ++trial) {
    TStreamShape shape;
    shape.MinBytes = 200 + random() % 5000;
    shape.Closing = trial % 4 * 0.33;
    shape.RandomEnds = trial % 2 == 1;
    shape.CutLast = trial % 3;
    const std::string bytes = RandomStream(random, shape);
    ASSERT_TRUE(CheckRecords(bytes).WellFormed);
    for (const std::size_t window : Windows)
      ExpectSameResult(bytes, window, "stream " + std::to_string(trial));
  }
}

TEST(CheckInViews, FaultsAnywhereAreFoundAndNamedAsInTheWholeCheck) {
  std::mt19937 random(12);
  const char replacements[] = {'<', '>', '/', 'x', 'b', 'p', '\0', '\r'};
  for (int trial = 0; trial < 300; ++trial) {
    TStreamShape shape;
    shape.MinBytes = 600 + random() % 2000;
    shape.RandomEnds = trial % 2 == 0;
    std::string bytes = RandomStream(random, shape);
    const std::size_t at = random() % bytes.size();
    if (trial % 5 == 4) {
      bytes.resize(at);  // cut anywhere
    } else {
      bytes[at] = replacements[random() % sizeof replacements];
    }
    for (const std::size_t window : Windows)
      ExpectSameResult(bytes, window, "fault at " + std::to_string(at));
  }
}

// An unlisted tag's message shows its text up to the next ">" anywhere
// after it, which may lie windows away or nowhere.
TEST(CheckInViews, AnUnlistedTagIsShownAsFarAsTheWholeFileShowsIt) {
  std::mt19937 random(13);
  const std::string before = RandomStream(random, {});
  for (const std::string& after :
       {std::string(20, 'a') + ">", std::string(900, 'a') + ">" + std::string(300, 'b'),
        std::string(900, 'a'), std::string(5, 'a')}) {
    for (std::size_t offset = 0; offset < 400; offset += 7) {
      const std::string bytes = before.substr(0, before.find('<', offset)) + "<zz" + after;
      for (const std::size_t window : Windows) ExpectSameResult(bytes, window, "unlisted tag");
    }
  }
}

// Where each TagBench stops: a 32-bit TagBench.exe needs 64-bit Windows
// from 1.75 GiB on, every TagBench refuses 4 GiB.
TEST(SizeNote, NamesWhereTagBenchStops) {
  const std::string none;
  const std::string bits32 = " (a 32-bit TagBench.exe loads it only on 64-bit Windows)";
  const std::string refused = " (TagBench refuses files of 4 GiB or more)";
  const std::pair<uint64_t, std::string> cases[] = {{0, none},
                                                    {(1792ull << 20), none},
                                                    {(1792ull << 20) + 1, bits32},
                                                    {0xFFFFFFFFull, bits32},
                                                    {0x100000000ull, refused}};
  for (const auto& [size, note] : cases) EXPECT_EQ(SizeNote(size), note) << size;
}

}  // namespace
