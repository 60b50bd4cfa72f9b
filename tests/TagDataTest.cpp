// The data tools in process: the generator's options and bounds, and the
// HTML importer on small documents written for the tricky cases and on
// hostile ones, in UTF-8 and UTF-16, with its ordered pool. The checker:
// CheckTest.cpp; the command line: TagDataEndToEndTest.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CountCopy.h"
#include "HtmlEncoding.h"
#include "HtmlImport.h"
#include "OrderedPool.h"
#include "RecordCheck.h"
#include "RecordGen.h"
#include "Records.h"

namespace {

TEST(Random, SplitMix64ReferenceValues) {
  TRandom random(0);
  EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4ull);
}

// Where the last record's tag text ends, counted from the end of the file:
// 1 when the last record lacks its two trailing bytes, 3 when it has them.
std::size_t LastTagEndFromEnd(const std::string& bytes) {
  return bytes.size() - bytes.find('>', bytes.rfind('<'));
}

std::size_t Occurrences(const std::string& bytes, std::string_view text) {
  std::size_t found = 0;
  for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    ++found;
  return found;
}

struct TOptionSet {
  const char* Name;
  TGenOptions Options;
  uint64_t Shortest;  // the shortest non-empty file of records these options allow
};

// Shortest files: "<p>" or "<a>" plus two trailing bytes unless the last
// record lacks them; one byte more when every record is closing.
const TOptionSet OptionSets[] = {
    {"defaults", {0, 1, 0.5, TTagMix::Uniform, TLineEnds::CrLf, true}, 5},
    {"no closing", {0, 2, 0.0, TTagMix::Uniform, TLineEnds::CrLf, true}, 5},
    {"all closing", {0, 3, 1.0, TTagMix::Uniform, TLineEnds::CrLf, true}, 6},
    {"html mix, random ends", {0, 4, 0.3, TTagMix::Html, TLineEnds::Random, true}, 5},
    {"no final end, random ends", {0, 5, 0.5, TTagMix::Uniform, TLineEnds::Random, false}, 3},
    {"no closing, no final end", {0, 6, 0.0, TTagMix::Uniform, TLineEnds::CrLf, false}, 3},
    {"all closing, no final end, html mix",
     {0, 7, 1.0, TTagMix::Html, TLineEnds::Random, false},
     4},
};

TEST(Gen, EveryFeasibleSizeIsMetExactlyByWellFormedRecords) {
  std::vector<uint64_t> sizes;
  for (uint64_t size = 0; size <= 24; ++size) sizes.push_back(size);
  for (uint64_t size = (1 << 16) - 12; size <= (1 << 16) + 12; ++size) sizes.push_back(size);
  for (const uint64_t size : {777u, 5000u, 20000u}) sizes.push_back(size);
  for (uint64_t size = (1 << 20) - 1; size <= (1 << 20) + 12; size += 3) {
    sizes.push_back(size);  // the end near the first chunk's end
  }
  sizes.push_back((3 << 20) + 7);  // several chunks
  for (const TOptionSet& set : OptionSets) {
    for (const uint64_t size : sizes) {
      SCOPED_TRACE(std::string(set.Name) + ", size " + std::to_string(size));
      TGenOptions options = set.Options;
      options.Size = size;
      const bool feasible = size == 0 || size >= set.Shortest;
      ASSERT_EQ(GenSizeProblem(options).empty(), feasible) << GenSizeProblem(options);
      if (!feasible) continue;
      TTagTotals totals{};
      const std::string bytes = GeneratedRecords(options, &totals);
      ASSERT_EQ(bytes.size(), size);
      const TCheckResult check = CheckRecords(bytes);
      ASSERT_TRUE(check.WellFormed) << check.FaultOffset << ": " << check.Fault;
      EXPECT_EQ(check.Counts, totals);
      EXPECT_EQ(AsTagCounts(totals), ModelCounts(bytes));
      EXPECT_EQ(CountWithCountTags(bytes), AsTagCounts(totals));
      if (size == 0) continue;
      EXPECT_EQ(LastTagEndFromEnd(bytes), options.FinalEnd ? 3u : 1u);
      if (options.Closing == 0.0) {
        EXPECT_EQ(Occurrences(bytes, "</"), 0u);
      }
      if (options.Closing == 1.0) {
        EXPECT_EQ(Occurrences(bytes, "</"), Occurrences(bytes, "<"));
      }
    }
  }
}

TEST(Gen, InfeasibleSizesGiveAReasonAndNoBytes) {
  struct TCase {
    TGenOptions Options;
    const char* Reason;
  };
  const TCase cases[] = {
      {{4, 1, 0.5, TTagMix::Uniform, TLineEnds::CrLf, true},
       "--size 4 is too small: the shortest file of records is 5 bytes"},
      {{1, 1, 0.0, TTagMix::Html, TLineEnds::Random, true},
       "--size 1 is too small: the shortest file of records is 5 bytes"},
      {{5, 1, 1.0, TTagMix::Uniform, TLineEnds::CrLf, true},
       "--size 5 is too small: the shortest file of closing records is 6 bytes"},
      {{2, 1, 0.5, TTagMix::Uniform, TLineEnds::CrLf, false},
       "--size 2 is too small: the shortest file of records without a final end is 3 bytes"},
      {{3, 1, 1.0, TTagMix::Uniform, TLineEnds::CrLf, false},
       "--size 3 is too small: the shortest file of closing records without a final end is 4 "
       "bytes"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(GenSizeProblem(c.Options), c.Reason);
    EXPECT_EQ(GeneratedRecords(c.Options), "") << c.Reason;
  }
}

// The first five draws of seed 0 (the first two are the SplitMix64 values
// above), worked out by hand: a draw's high half times 20, shifted down by
// 32, picks the tag; its low 30 bits below 2^29 make the record closing.
TEST(Gen, RecordsFollowTheirDraws) {
  const std::string bytes =
      GeneratedRecords({1000, 0, 0.5, TTagMix::Uniform, TLineEnds::CrLf, true});
  EXPECT_EQ(bytes.substr(0, 42), "<strong>\r\n<img>\r\n</body>\r\n<pre>\r\n</html>\r\n");
}

// Only the last one or two records are fitted to the size: a longer file
// of the same options starts with the same bytes.
TEST(Gen, SizesDifferOnlyInTheLastRecords) {
  constexpr std::size_t TwoLongestRecords = 22;
  for (const TOptionSet& set : OptionSets) {
    TGenOptions options = set.Options;
    options.Size = 200000;
    const std::string longer = GeneratedRecords(options);
    for (const uint64_t size : {uint64_t{40}, uint64_t{65536}, uint64_t{65541}, uint64_t{199999}}) {
      options.Size = size;
      const std::string shorter = GeneratedRecords(options);
      EXPECT_EQ(shorter.substr(0, size - TwoLongestRecords),
                longer.substr(0, size - TwoLongestRecords))
          << set.Name << ", size " << size;
    }
  }
}

TEST(Gen, SameOptionsSameBytesOtherSeedOtherBytes) {
  const TGenOptions options{50000, 9, 0.5, TTagMix::Html, TLineEnds::Random, true};
  TGenOptions other = options;
  other.Seed = 10;
  EXPECT_EQ(GeneratedRecords(options), GeneratedRecords(options));
  EXPECT_NE(GeneratedRecords(options), GeneratedRecords(other));
}

TEST(Gen, ClosingShareAndHtmlMixFollowTheirSettings) {
  const std::string bytes =
      GeneratedRecords({1 << 20, 1, 0.25, TTagMix::Html, TLineEnds::CrLf, true});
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
  EXPECT_GT(counts[static_cast<std::size_t>(TagIndex("<a>"))],
            50 * counts[static_cast<std::size_t>(TagIndex("<h1>"))]);
  EXPECT_GT(counts[static_cast<std::size_t>(TagIndex("<code>"))],
            50 * counts[static_cast<std::size_t>(TagIndex("<body>"))]);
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
      {"script and style raw text",
       "<script>var s = '<div><p>';</script><style>p::before{content:'<a>'}</style><li>", "<li>"},
      {"unlisted tags give nothing", "<span><b>x</b></span><section><h1>t</h1></section>",
       "<h1> </h1>"},
      {"implied tbody and tr end", "<table><tr><td>1<td>2</table>",
       "<table> <tr> <td> <td> </table>"},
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
      {"200,000 nested spans around a p",
       Repeated("<span>", 200000) + "<p>x</p>" + Repeated("</span>", 200000), "<p>\r\n</p>\r\n",
       false},
      {"20,000 unclosed divs", Repeated("<div>", 20000), Repeated("<div>\r\n", 20000), false},
      {"100,000 nested divs", Repeated("<div>", 100000) + Repeated("</div>", 100000), "", true},
      {"empty", "", "", false},
      {"NUL bytes and a cut tag", std::string("<p>\0\0<a hr", 10), "<p>\r\n", false},
      {"unterminated comment", "<a><!-- <p>" + Repeated("x", 100000), "<a>\r\n", false},
      {"huge attribute", "<img alt='" + Repeated("<p>", 100000) + "'><em>", "<img>\r\n<em>\r\n",
       false},
  };
  for (const TCase& c : cases) {
    const THtmlRecords result = HtmlToRecords(c.Html);
    if (c.Refused) {
      EXPECT_NE(result.Problem.find("refused: "), std::string::npos)
          << c.Name << ": " << result.Problem;
      EXPECT_EQ(result.Records, "") << c.Name;
    } else {
      EXPECT_EQ(result.Problem, "") << c.Name;
      EXPECT_EQ(result.Records, c.Records) << c.Name;
    }
  }
}

// text as UTF-16 code units in bytes, after the byte-order mark when mark.
std::string Utf16(std::u16string_view text, bool bigEndian, bool mark = true) {
  std::string bytes;
  if (mark) bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes.append(bigEndian ? std::string{high, low} : std::string{low, high});
  }
  return bytes;
}

TEST(Html, ByteOrderMarkChoosesTheEncoding) {
  const std::u16string text = u"<p>caf\u00e9 \U0001F600 \u20ac</p><a>";
  const std::string utf8 = "<p>caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC</p><a>";
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Text;     // when decoded
    std::string Problem;  // when refused
  };
  const TCase cases[] = {
      {"UTF-16 big endian", Utf16(text, true), utf8, ""},
      {"UTF-16 little endian", Utf16(text, false), utf8, ""},
      {"UTF-8 mark dropped", "\xEF\xBB\xBF" + utf8, utf8, ""},
      {"no mark: UTF-8 as it is", utf8 + "\xFF\xFE", utf8 + "\xFF\xFE", ""},
      {"mark only", "\xFE\xFF", "", ""},
      {"cut inside a code unit", Utf16(u"<p>", false) + "x", "",
       "refused: not UTF-16: 9 bytes, an odd number"},
      {"high surrogate at the end", Utf16(u"<p>\xD83D", true), "",
       "refused: not UTF-16: a surrogate without its partner at byte 8"},
      {"high surrogate before a letter", Utf16(u"<p>\xD83Dx", false), "",
       "refused: not UTF-16: a surrogate without its partner at byte 8"},
      {"low surrogate alone", Utf16(u"\xDE00<p>", true), "",
       "refused: not UTF-16: a surrogate without its partner at byte 2"},
  };
  for (const TCase& c : cases) {
    std::string buffer;
    const TDecodedHtml decoded = DecodeHtml(c.Bytes, buffer);
    EXPECT_EQ(decoded.Problem, c.Problem) << c.Name;
    EXPECT_EQ(decoded.Text, c.Text) << c.Name;
  }
}

// A UTF-16 document gives the records of its tags, not nothing; one that
// cannot be decoded is refused, not taken as empty.
TEST(Html, Utf16DocumentsGiveTheirRecords) {
  if (!HtmlImportAvailable()) GTEST_SKIP() << "built without gumbo";
  const std::u16string page = u"<!DOCTYPE html><html><body><p>\u00e9t\u00e9</p><em>x</em>";
  const std::string records = "<html>\r\n<body>\r\n<p>\r\n</p>\r\n<em>\r\n</em>\r\n";
  for (const bool bigEndian : {true, false}) {
    const THtmlRecords result = HtmlToRecords(Utf16(page, bigEndian));
    EXPECT_EQ(result.Problem, "") << bigEndian;
    EXPECT_EQ(result.Records, records) << bigEndian;
  }
  const THtmlRecords cut = HtmlToRecords(Utf16(page, true).substr(0, 15));
  EXPECT_EQ(cut.Problem, "refused: not UTF-16: 15 bytes, an odd number");
  EXPECT_EQ(cut.Records, "");
}

// The pool hands any kind of result back in order, and a caller that fails
// stops it: what is not yet started is never produced.
TEST(OrderedPool, HandsResultsInOrderAndStopsWhenTheCallerFails) {
  for (const unsigned threads : {1u, 3u}) {
    std::vector<std::size_t> taken;
    RunInOrder<std::vector<int>>(
        500, threads, [](std::size_t i) { return std::vector<int>(i % 7, static_cast<int>(i)); },
        [&](std::size_t i, std::vector<int>&& result) {
          EXPECT_EQ(result, std::vector<int>(i % 7, static_cast<int>(i)));
          taken.push_back(i);
        },
        [](const std::vector<int>& result) { return result.size() * sizeof(int); });
    std::vector<std::size_t> expected(500);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    EXPECT_EQ(taken, expected) << threads << " threads";
  }
  constexpr std::size_t Count = 100000;
  std::atomic<std::size_t> produced{0};
  EXPECT_THROW(RunInOrder<std::string>(
                   Count, 2,
                   [&](std::size_t i) {
                     ++produced;
                     return std::to_string(i);
                   },
                   [](std::size_t i, std::string&&) {
                     if (i == 10) throw std::runtime_error("disk full");
                   },
                   [](const std::string& result) { return result.size(); }),
               std::runtime_error);
  EXPECT_LT(produced.load(), Count / 2);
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
    texts.push_back(Repeated("<li>", static_cast<std::size_t>(i)) +
                    (i % 3 == 0 ? "<table><td>" : "<p>") +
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
