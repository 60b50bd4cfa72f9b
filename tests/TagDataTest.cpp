// The data tools in process: the generator's options and bounds, the
// checker's faults and offsets, and the HTML importer on small documents
// written for the tricky cases. The command line: EndToEndTest.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HtmlImport.h"
#include "RecordCheck.h"
#include "RecordGen.h"
#include "Records.h"

namespace {

std::string Generate(const TGenOptions& options, TTagTotals* totals = nullptr) {
  std::string bytes;
  const TTagTotals counted = GenerateRecords(options, [&](std::string_view chunk) { bytes.append(chunk); });
  if (totals != nullptr) *totals = counted;
  return bytes;
}

TTagCounts AsCounts(const TTagTotals& totals) {
  TTagCounts counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<int32_t>(totals[i]);
  return counts;
}

TEST(Random, SplitMix64ReferenceValues) {
  TRandom random(0);
  EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4ull);
}

TEST(Gen, OptionSetsGiveWellFormedFilesWithTheirCounts) {
  struct TCase {
    const char* Name;
    TGenOptions Options;
  };
  const TCase cases[] = {
      {"defaults, small", {5000, 1, 0.5, TTagMix::Uniform, TLineEnds::CrLf, true}},
      {"no closing", {5000, 2, 0.0, TTagMix::Uniform, TLineEnds::CrLf, true}},
      {"all closing", {5000, 3, 1.0, TTagMix::Uniform, TLineEnds::CrLf, true}},
      {"html mix, random ends", {20000, 4, 0.3, TTagMix::Html, TLineEnds::Random, true}},
      {"no final end", {777, 5, 0.5, TTagMix::Uniform, TLineEnds::Random, false}},
      {"tiny", {9, 6, 0.0, TTagMix::Uniform, TLineEnds::CrLf, false}},
      {"smaller than any record", {4, 7, 0.5, TTagMix::Uniform, TLineEnds::CrLf, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTagTotals totals{};
    const std::string bytes = Generate(c.Options, &totals);
    EXPECT_LE(bytes.size(), c.Options.Size);
    EXPECT_GT(bytes.size() + 11, c.Options.Size);  // within one record
    const TCheckResult check = CheckRecords(bytes);
    ASSERT_TRUE(check.WellFormed) << check.FaultOffset << ": " << check.Fault;
    EXPECT_EQ(check.Counts, totals);
    EXPECT_EQ(AsCounts(totals), ModelCounts(bytes));
    EXPECT_EQ(CountWithCountTags(bytes), AsCounts(totals));
    if (!bytes.empty()) {
      EXPECT_EQ(bytes.back() == '>', !c.Options.FinalEnd);
    }
  }
}

TEST(Gen, SameOptionsSameBytesOtherSeedOtherBytes) {
  const TGenOptions options{50000, 9, 0.5, TTagMix::Html, TLineEnds::Random, true};
  TGenOptions other = options;
  other.Seed = 10;
  EXPECT_EQ(Generate(options), Generate(options));
  EXPECT_NE(Generate(options), Generate(other));
}

TEST(Gen, ClosingShareAndHtmlMixFollowTheirSettings) {
  const std::string bytes = Generate({1 << 20, 1, 0.25, TTagMix::Html, TLineEnds::CrLf, true});
  std::size_t records = 0;
  std::size_t closing = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
    if (bytes[at] != '<') continue;
    ++records;
    closing += bytes[at + 1] == '/';
  }
  EXPECT_NEAR(static_cast<double>(closing) / static_cast<double>(records), 0.25, 0.01);
  const TTagCounts counts = ModelCounts(bytes);
  // In the html mix <code> and <a> are common, <h1> and <body> rare.
  EXPECT_GT(counts[static_cast<std::size_t>(TagIndex("<a>"))], 50 * counts[static_cast<std::size_t>(TagIndex("<h1>"))]);
  EXPECT_GT(counts[static_cast<std::size_t>(TagIndex("<code>"))], 50 * counts[static_cast<std::size_t>(TagIndex("<body>"))]);
}

TEST(Check, FindsEachFaultAtItsOffset) {
  struct TCase {
    std::string Bytes;
    uint64_t Offset;
    const char* Found;
  };
  const std::string ok = Record("<body>") + Record("<p>", true);  // 8 + 6 bytes
  const TCase cases[] = {
      {ok + "x<p>\r\n", 14, "expected \"<\" to start a record, found \"x\""},
      {ok + "<span>\r\n", 15, "unlisted tag name \"span>\""},
      {ok + "</Body>\r\n", 16, "unlisted tag name \"Body>\""},
      {ok + "<p>\r<", 18, "\"<\" inside the two bytes after a record"},
      {ok + "<p><a>\r\n", 17, "\"<\" inside the two bytes after a record"},
      {ok + "<stro", 14, "record cut short: \"<stro\""},
      {ok + "</", 14, "record cut short"},
      {"\r\n" + ok, 0, "expected \"<\" to start a record, found \"\\x0d\""},
      {ok + "<>\r\n", 15, "unlisted tag name"},
  };
  for (const TCase& c : cases) {
    const TCheckResult result = CheckRecords(c.Bytes);
    EXPECT_FALSE(result.WellFormed) << c.Bytes;
    EXPECT_EQ(result.FaultOffset, c.Offset) << c.Bytes;
    EXPECT_NE(result.Fault.find(c.Found), std::string::npos) << result.Fault;
  }
}

TEST(Check, WellFormedEndsAndTheirCounts) {
  struct TCase {
    std::string Bytes;
    TTagCounts Counts;
  };
  const TCase cases[] = {
      {"", {}},
      {"<em>", {}},                    // last record without its ends: too short to count
      {"<div>", Counts({{"<div>", 1}})},
      {"<a>\r", {}},
      {Record("<a>") + "</a>", Counts({{"<a>", 1}})},
      {Record("<h1>", false, "<<").substr(0, 4), {}},
  };
  for (const TCase& c : cases) {
    const TCheckResult result = CheckRecords(c.Bytes);
    EXPECT_TRUE(result.WellFormed) << c.Bytes << ": " << result.Fault;
    EXPECT_EQ(AsCounts(result.Counts), c.Counts) << c.Bytes;
  }
}

TEST(Html, TrickyDocumentsGiveTheRecordsOfTheirSourceTags) {
  if (!HtmlImportAvailable()) GTEST_SKIP() << "built without gumbo";
  struct TCase {
    const char* Name;
    const char* Html;
    const char* Records;  // each record followed by CR LF
  };
  const TCase cases[] = {
      {"full document", "<!DOCTYPE html><html><head></head><body><p>x</p></body></html>",
       "<html> <head> </head> <body> <p> </p> </body> </html>"},
      {"implied html, head, body and p end", "<p>one<p>two", "<p> <p>"},
      {"attributes and upper case", "<DIV class=\"a<b>\" id=x><A HREF='/p'>l</A></DiV>",
       "<div> <a> </a> </div>"},
      {"self-closing and void", "<img src=a.png/><img><p/>", "<img> <img> <p>"},
      {"comments and character references", "<!-- <p> <a> --><em>&lt;p&gt;</em>", "<em> </em>"},
      {"script and style raw text", "<script>var s = '<div><p>';</script><style>p::before{content:'<a>'}</style><li>",
       "<li>"},
      {"unlisted tags give nothing", "<span><b>x</b></span><section><h1>t</h1></section>", "<h1> </h1>"},
      {"implied tbody and tr end", "<table><tr><td>1<td>2</table>", "<table> <tr> <td> <td> </table>"},
      {"end tag without start", "<div></p></div>", "<div> </p> </div>"},
      {"image is not img", "<image src=x>", ""},
  };
  for (const TCase& c : cases) {
    std::string expected;
    for (std::string_view rest = c.Records; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      expected.append(rest.substr(0, space)).append("\r\n");
      rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
    }
    const THtmlRecords result = HtmlToRecords(c.Html);
    EXPECT_EQ(result.Problem, "") << c.Name;
    EXPECT_EQ(result.Records, expected) << c.Name;
  }
}

std::string Repeated(std::string_view text, std::size_t times) {
  std::string repeated;
  repeated.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) repeated.append(text);
  return repeated;
}

// Inputs whose nesting or size once cost quadratic memory or time or
// overflowed the stack: each now gives its records or a refusal.
TEST(Html, HostileDocumentsEndWithRecordsOrARefusal) {
  if (!HtmlImportAvailable()) GTEST_SKIP() << "built without gumbo";
  struct TCase {
    const char* Name;
    std::string Html;
    std::string Records;  // expected when not refused
    bool Refused;
  };
  const TCase cases[] = {
      {"200,000 nested spans around a p", Repeated("<span>", 200000) + "<p>x</p>" + Repeated("</span>", 200000),
       "<p>\r\n</p>\r\n", false},
      {"20,000 unclosed divs", Repeated("<div>", 20000), Repeated("<div>\r\n", 20000), false},
      {"100,000 nested divs", Repeated("<div>", 100000) + Repeated("</div>", 100000), "", true},
      {"empty", "", "", false},
      {"NUL bytes and a cut tag", std::string("<p>\0\0<a hr", 10), "<p>\r\n", false},
      {"unterminated comment", "<a><!-- <p>" + Repeated("x", 100000), "<a>\r\n", false},
      {"huge attribute", "<img alt='" + Repeated("<p>", 100000) + "'><em>", "<img>\r\n<em>\r\n", false},
  };
  for (const TCase& c : cases) {
    const THtmlRecords result = HtmlToRecords(c.Html);
    if (c.Refused) {
      EXPECT_NE(result.Problem.find("refused: "), std::string::npos) << c.Name << ": " << result.Problem;
      EXPECT_EQ(result.Records, "") << c.Name;
    } else {
      EXPECT_EQ(result.Problem, "") << c.Name;
      EXPECT_EQ(result.Records, c.Records) << c.Name;
    }
  }
}

// The documents come back in their order whatever the number of threads,
// each as HtmlToRecords gives it; one that cannot be read is named so.
TEST(Html, ImportKeepsDocumentOrderOnAnyNumberOfThreads) {
  if (!HtmlImportAvailable()) GTEST_SKIP() << "built without gumbo";
  char folder[] = "/tmp/tagdata-import-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::vector<std::filesystem::path> documents;
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    texts.push_back(Repeated("<li>", static_cast<std::size_t>(i)) + (i % 3 == 0 ? "<table><td>" : "<p>") +
                    Repeated("<a>x</a>", static_cast<std::size_t>(40 - i)));
    documents.push_back(std::filesystem::path(folder) / ("doc" + std::to_string(i) + ".html"));
    std::ofstream(documents.back()) << texts.back();
  }
  documents.insert(documents.begin() + 7, std::filesystem::path(folder) / "fifo.html");
  texts.insert(texts.begin() + 7, "");
  ASSERT_EQ(mkfifo(documents[7].c_str(), 0600), 0);
  documents.insert(documents.begin() + 9, std::filesystem::path(folder) / "missing.html");
  texts.insert(texts.begin() + 9, "");
  for (const unsigned threads : {1u, 2u, 5u}) {
    std::size_t next = 0;
    ImportHtmlDocuments(documents, threads, [&](std::size_t index, THtmlRecords&& result) {
      EXPECT_EQ(index, next++);
      if (index == 7) {
        EXPECT_EQ(result.Problem, "not a regular file");
      } else if (index == 9) {
        EXPECT_NE(result.Problem.find("cannot read: "), std::string::npos) << result.Problem;
      } else {
        const THtmlRecords alone = HtmlToRecords(texts[index]);
        EXPECT_EQ(result.Problem, "");
        EXPECT_EQ(result.Records, alone.Records) << index;
      }
    });
    EXPECT_EQ(next, documents.size()) << threads << " threads";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
