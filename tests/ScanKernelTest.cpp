// The scan kernel and the counting entry on hand-written ranges: the rules at
// the end of a range, closing records, and input that is not well-formed.
// Each case runs at every buffer alignment with guard bytes behind the range
// that would be counted if they were read. Random streams: SplitTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Records.h"
#include "uLomixV6.h"

namespace {

struct TKernelCase {
  const char* Name;
  std::string Bytes;
  TTagCounts Expected;
};

std::vector<TKernelCase> KernelCases() {
  const std::string crlf = "\r\n";
  return {
      {"empty range", "", {}},
      {"fewer than five bytes", "<a>\r", {}},
      {"four-byte tag alone", "<em>", {}},
      {"<a> with CR LF", "<a>" + crlf, Counts({{"<a>", 1}})},
      {"<body> without line end", "<body>", Counts({{"<body>", 1}})},
      {"<div> without line end", "<div>", Counts({{"<div>", 1}})},
      {"two <body>, last without end", "<body>" + crlf + "<body>", Counts({{"<body>", 2}})},
      {"<em> last without end", Record("<p>") + "<em>", Counts({{"<p>", 1}})},
      {"closing records are skipped",
       Record("<body>") + Record("<p>") + Record("<p>", true) + Record("<a>") + Record("<body>", true),
       Counts({{"<body>", 1}, {"<p>", 1}, {"<a>", 1}})},
      {"only closing records", Record("<strong>", true) + Record("<pre>", true), {}},
      {"trailing bytes are not examined",
       Record("<h1>", false, std::string_view("\0\xff", 2)) + Record("<h2>", false, "//") + Record("<h3>", false, ">>") +
           Record("<h4>", false, "p>"),
       Counts({{"<h1>", 1}, {"<h2>", 1}, {"<h3>", 1}, {"<h4>", 1}})},
      {"similar keys", Record("<p>") + Record("<pre>") + Record("<td>") + Record("<tr>") + Record("<table>"),
       Counts({{"<p>", 1}, {"<pre>", 1}, {"<td>", 1}, {"<tr>", 1}, {"<table>", 1}})},
      // Not well-formed: the walk must still end, and the next listed tag
      // name it meets is counted again.
      {"unlisted opening tag", Record("<xyz>") + Record("<body>"), Counts({{"<body>", 1}})},
      {"unlisted closing tag", Record("<xyz>", true) + Record("<li>"), Counts({{"<li>", 1}})},
      {"no records at all", std::string(40, 'z'), {}},
      {"only slashes", std::string(40, '/'), {}},
      {"only brackets", std::string(40, '<'), {}},
  };
}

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
    for (int i = 0; i < TagListCount; ++i) counts[static_cast<std::size_t>(i)] = table[TagKeys[i]];
  }
  return counts;
}

TEST(ScanKernel, BoundaryRulesAtEveryAlignment) {
  for (const TKernelCase& c : KernelCases()) {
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
  ScanRange(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), table);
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
      byte = round % 2 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    }
    const TTagCounts counts = CountWithCountTags(bytes);
    int64_t total = 0;
    for (int32_t count : counts) total += count;
    EXPECT_LE(total, static_cast<int64_t>(bytes.size()));
  }
}

}  // namespace
