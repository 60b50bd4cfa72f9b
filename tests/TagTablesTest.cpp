// The tag set: the fixed list, its keys and advances, and the collision check
// of the table builder on other lists; and the end-of-range rule that
// Counter.h gives every counter with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Counter.h"
#include "Errors.h"
#include "TagBench.h"
#include "uConsts.h"

namespace {

struct TTagRow {
  const char* Text;
  uint16_t Key;
  int32_t Advance;
};

// Index order, keys and advances as the tag set defines them.
const TTagRow ExpectedTags[TagListCount] = {
    {"<body>", 0x6F62, 8},  {"<head>", 0x6568, 8},    {"<html>", 0x7468, 8}, {"<p>", 0x3E70, 5},
    {"<table>", 0x6174, 9}, {"<li>", 0x696C, 6},      {"<ul>", 0x6C75, 6},   {"<div>", 0x6964, 7},
    {"<img>", 0x6D69, 7},   {"<td>", 0x6474, 6},      {"<tr>", 0x7274, 6},   {"<h1>", 0x3168, 6},
    {"<h2>", 0x3268, 6},    {"<h3>", 0x3368, 6},      {"<h4>", 0x3468, 6},   {"<a>", 0x3E61, 5},
    {"<em>", 0x6D65, 6},    {"<strong>", 0x7473, 10}, {"<code>", 0x6F63, 8}, {"<pre>", 0x7270, 7},
};

TEST(TagTables, ListKeysAndAdvancesInIndexOrder) {
  for (int i = 0; i < TagListCount; ++i) {
    SCOPED_TRACE(ExpectedTags[i].Text);
    EXPECT_STREQ(TagList[i], ExpectedTags[i].Text);
    EXPECT_EQ(TagKeys[i], ExpectedTags[i].Key);
    EXPECT_EQ(TagKey(i), ExpectedTags[i].Key);
    EXPECT_EQ(AdvanceTable[ExpectedTags[i].Key], ExpectedTags[i].Advance);
  }
}

TEST(TagTables, AdvanceIsZeroAwayFromTheTwentyKeys) {
  const int nonZero = static_cast<int>(
      std::count_if(AdvanceTable, AdvanceTable + KeySpace, [](int32_t a) { return a != 0; }));
  EXPECT_EQ(nonZero, TagListCount);
  EXPECT_EQ(AdvanceTable[0x3E3C], 0);  // "<>"
  EXPECT_EQ(AdvanceTable[0x622F], 0);  // "/b", the start of a closing name
  EXPECT_EQ(AdvanceTable[0], 0);
}

TEST(TagTables, ReportListMatchesTagList) {
  for (int i = 0; i < TagListCount; ++i) EXPECT_STREQ(ReportTagList[i], TagList[i]) << i;
}

TEST(TagTables, CountableEndIsWhereTheRecordsStopCounting) {
  // A "<" counts when it lies five or more bytes before the end: the last
  // "<div>" of a range without its line end does, "<em>" does not.
  EXPECT_EQ(CountableEnd(0), 0u);
  EXPECT_EQ(CountableEnd(4), 0u);
  EXPECT_EQ(CountableEnd(5), 1u);
  EXPECT_EQ(CountableEnd(0xFFFFFFFFu), 0xFFFFFFFBu);
  for (uint32_t length : {0u, 1u, 4u, 5u, 6u, 9u, 64u, 0xFFFFFFFFu}) {
    for (uint64_t at :
         {0ull, 1ull, 4ull, 5ull, 58ull, 59ull, 60ull, 0xFFFFFFFAull, 0xFFFFFFFBull}) {
      EXPECT_EQ(ReachesCount(at, length), at < CountableEnd(length)) << at << " of " << length;
    }
  }
}

struct TCollisionCase {
  std::vector<const char*> List;
  const char* Message;  // nullptr: no collision
};

TEST(TagTables, BuilderNamesTheLaterTagOfACollision) {
  const TCollisionCase cases[] = {
      {{"<ab>", "<cd>", "<abx>"}, "Duplicita v tagu <abx>"},
      {{"<p>", "<pre>", "<p>"}, "Duplicita v tagu <p>"},
      {{"<em>", "<emph>", "<b>"}, "Duplicita v tagu <emph>"},
      {{"<h1>", "<h2>", "<p>", "<pre>"}, nullptr},
  };
  for (const TCollisionCase& c : cases) {
    std::vector<uint16_t> keys(c.List.size());
    std::vector<int32_t> advances(KeySpace, -1);
    SCOPED_TRACE(c.List.back());
    try {
      BuildKeyTables(c.List.data(), static_cast<int>(c.List.size()), keys.data(), advances.data());
      EXPECT_EQ(c.Message, nullptr) << "no error raised";
      EXPECT_EQ(std::count(advances.begin(), advances.end(), 0),
                KeySpace - static_cast<long>(c.List.size()));
    } catch (const plat::Exception& error) {
      ASSERT_NE(c.Message, nullptr) << error.Message();
      EXPECT_EQ(error.Message(), c.Message);
      EXPECT_EQ(error.Kind(), plat::ErrorKind::General);
    }
  }
}

}  // namespace
