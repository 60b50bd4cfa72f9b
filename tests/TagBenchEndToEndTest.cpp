// The built TagBench run as a user runs it, in a fresh folder holding only
// its data.bin: the full report, the empty file, data that TagData made,
// and the failures that must end with status 1 and a one-line description.
// Also run against a Windows build under Wine (see EndToEnd.h for the
// environment that chooses the program). TagData's own end-to-end suite:
// TagDataEndToEndTest.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "EndToEnd.h"
#include "Records.h"

namespace {

class TagBenchEndToEnd : public EndToEnd {};

TEST_F(TagBenchEndToEnd, FullReportOnASmallFile) {
  std::string bytes;
  for (int i = 0; i < 7; ++i) bytes += Record("<body>") + Record("<p>") + Record("<p>", true);
  bytes += Record("<strong>") + Record("<h3>", true) + Record("<pre>") + "<a>\r\n<div>";
  WriteData(bytes);
  ExpectReport(
      RunTagBench(),
      Counts({{"<body>", 7}, {"<p>", 7}, {"<strong>", 1}, {"<pre>", 1}, {"<a>", 1}, {"<div>", 1}}));
}

TEST_F(TagBenchEndToEnd, EmptyFileCountsNothing) {
  WriteData("");
  ExpectReport(RunTagBench(), TTagCounts{});
}

// gen, then check and TagBench agree with the counts gen printed.
TEST_F(TagBenchEndToEnd, GeneratedDataRoundTrips) {
  const std::vector<std::vector<std::string>> optionSets = {
      {"--size", "300K", "--seed", "42"},
      {"--size", "100000", "--closing", "0", "--mix", "html"},
      {"--size", "65", "--ends", "random", "--no-final-end", "--seed", "3"},
      {"--size", "2M", "--closing", "0.9", "--mix", "html", "--ends", "random", "--no-final-end"},
  };
  for (const std::vector<std::string>& options : optionSets) {
    std::vector<std::string> gen = {"gen", "-o", "data.bin"};
    gen.insert(gen.end(), options.begin(), options.end());
    const TProcessResult generated = RunTagData(gen);
    ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
    const std::vector<std::string> expected = SplitLines(generated.Out);
    ASSERT_EQ(expected.size(), 20u);
    const TProcessResult checked = RunTagData({"check", "data.bin"});
    EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
    EXPECT_EQ(SplitLines(checked.Out), expected);
    const TProcessResult report = RunTagBench();
    EXPECT_EQ(report.ExitCode, 0);
    EXPECT_EQ(ReportTagLines(report), expected) << options[1];
  }
  EXPECT_EQ(fs::file_size(folder_ / "data.bin"), 2u << 20);
}

TEST_F(TagBenchEndToEnd, HtmlFoldersBecomeRecordsThatTagBenchCounts) {
  fs::create_directories(folder_ / "site" / "deeper");
  std::ofstream(folder_ / "site" / "index.html")
      << "<html><body><DIV><p>a<p>b</div><img src=x/></body></html>";
  std::ofstream(folder_ / "site" / "deeper" / "page.HTM")
      << "<ul><li>1<li>2</ul><!-- <a> --><script>'<p>'</script>";
  std::ofstream(folder_ / "site" / "notes.txt") << "<p>not html</p>";
  const TProcessResult imported = RunTagData({"html", "-o", "data.bin", "site"});
  if (imported.ExitCode == 2 && imported.Err.find("without the gumbo") != std::string::npos) {
    GTEST_SKIP() << imported.Err;
  }
  ASSERT_EQ(imported.ExitCode, 0) << imported.Err;
  const TTagCounts expected = Counts({{"<html>", 1},
                                      {"<body>", 1},
                                      {"<div>", 1},
                                      {"<p>", 2},
                                      {"<img>", 1},
                                      {"<ul>", 1},
                                      {"<li>", 2}});
  EXPECT_EQ(SplitLines(imported.Out), TagLines(expected));
  EXPECT_EQ(RunTagData({"check", "data.bin"}).ExitCode, 0);
  EXPECT_EQ(ReportTagLines(RunTagBench()), TagLines(expected));
}

// The fault matrix: each row ends with status 1, its one-line description
// and no report line. Setup returns why the row cannot run here, if it cannot.
struct TFaultRow {
  const char* Name;
  std::function<std::string(const fs::path&)> Setup;
  TRunOptions Options;
  const char* Description;  // the only line of standard output; nullptr: none
  const char* ErrorStart;   // how standard error starts; nullptr: empty
  bool NeedsNativeRun;      // a limit or user switch of our own process
};

const char* const CannotOpen = "File open error: Cannot open file data.bin";

std::string SmallData(const fs::path& folder) {
  std::ofstream(folder / "data.bin") << Record("<p>");
  return "";
}

const TFaultRow FaultRows[] = {
    {"missing", [](const fs::path&) { return std::string(); }, {}, CannotOpen, nullptr, false},
    {"a directory",
     [](const fs::path& f) {
       fs::create_directory(f / "data.bin");
       return std::string();
     },
     {},
     CannotOpen,
     nullptr,
     false},
    {"dangling symlink",
     [](const fs::path& f) {
       fs::create_symlink(f / "gone.bin", f / "data.bin");
       return std::string();
     },
     {},
     CannotOpen,
     nullptr,
     false},
    {"symlink loop",
     [](const fs::path& f) {
       fs::create_symlink(f / "loop.bin", f / "data.bin");
       fs::create_symlink(f / "data.bin", f / "loop.bin");
       return std::string();
     },
     {},
     CannotOpen,
     nullptr,
     false},
    {"unreadable",
     [](const fs::path& f) {
       SmallData(f);
       fs::permissions(f / "data.bin", fs::perms::none);
       return std::string();
     },
     WithOption([](TRunOptions& o) { o.RunAsUser = geteuid() == 0 ? Nobody : -1; }), CannotOpen,
     nullptr, true},
    {"4 GiB",
     [](const fs::path& f) {
       std::ofstream(f / "data.bin").close();
       std::error_code error;
       fs::resize_file(f / "data.bin", 4294967296ull, error);  // sparse: no blocks written
       return error ? "no sparse 4 GiB file here: " + error.message() : std::string();
     },
     {},
     "Error: File data.bin is too large: 4294967296 bytes (at most 4294967295 can be counted)",
     nullptr,
     false},
    {"address space too small for the buffer",
     [](const fs::path& f) {
       SmallData(f);
       fs::resize_file(f / "data.bin", 512u << 20);
       return std::string();
     },
     WithOption([](TRunOptions& o) { o.AddressSpaceLimit = 256l << 20; }),
     "Out of memory error: Out of memory", nullptr, true},
    // The reason in words, the same on Linux and Windows.
    {"standard output closed", SmallData, WithOption([](TRunOptions& o) { o.CloseStdout = true; }),
     nullptr, "Input/output error: Cannot write to standard output: Bad file descriptor", false},
    {"standard output full",
     [](const fs::path& f) {
       SmallData(f);
       return std::string(fs::exists("/dev/full") ? "" : "no /dev/full");
     },
     WithOption([](TRunOptions& o) { o.StdoutPath = "/dev/full"; }), nullptr,
     "Input/output error: Cannot write to standard output: No space left on device", false},
    {"standard output a closed pipe", SmallData,
     WithOption([](TRunOptions& o) { o.StdoutBrokenPipe = true; }), nullptr,
     "Input/output error: Cannot write to standard output: Broken pipe", false},
};

void PrintTo(const TFaultRow& row, std::ostream* out) { *out << row.Name; }

class FaultMatrix : public TagBenchEndToEnd, public testing::WithParamInterface<TFaultRow> {};

TEST_P(FaultMatrix, EndsWithOneLineAndStatusOne) {
  const TFaultRow& row = GetParam();
  if (row.NeedsNativeRun && UnderWine())
    GTEST_SKIP() << "Wine's own process cannot take this limit or user";
  if (row.NeedsNativeRun && Sanitized())
    GTEST_SKIP() << "sanitizers reserve address space and switch no user";
  fs::permissions(folder_, fs::perms::all);  // reachable for the unprivileged user
  const std::string cannotRun = row.Setup(folder_);
  if (!cannotRun.empty()) GTEST_SKIP() << cannotRun;
  const TProcessResult result = RunTagBench(row.Options);
  EXPECT_EQ(result.ExitCode, 1) << result.Out << result.Err;
  if (row.Description != nullptr) {
    ExpectLineEnds(result.Out);
    EXPECT_EQ(SplitLines(result.Out), std::vector<std::string>{row.Description});
  } else {
    EXPECT_EQ(result.Out, "");
  }
  if (row.ErrorStart != nullptr) {
    EXPECT_EQ(result.Err.rfind(row.ErrorStart, 0), 0u) << result.Err;
  } else {
    EXPECT_EQ(result.Err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, testing::ValuesIn(FaultRows), RowTestName<TFaultRow>);

// Ctrl-C (SIGINT under Wine), SIGTERM or a hang-up while TagBench counts:
// it ends with 128 + the signal's number and no report, never with the 0 of
// a complete report. The signal comes once data.bin is open; counting the
// 40 runs over 128 MiB takes seconds.
TEST_F(TagBenchEndToEnd, InterruptedRunEndsWithTheSignalsStatus) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::ofstream(folder_ / "data.bin").close();
    fs::resize_file(folder_ / "data.bin", 128u << 20);
    TRunOptions options;
    options.Signal = signal;
    options.SignalAfterMs = 120000;
    const std::string data = (folder_ / "data.bin").string();
    options.SignalWhen = [&](int pid) { return HoldsFile(pid, data); };
    const TProcessResult result = RunTagBench(options);
    EXPECT_EQ(result.ExitCode, 128 + signal) << result.Out << result.Err;
    EXPECT_EQ(result.Out, "");
  }
}

// No thread can be started: the limit on processes of an unprivileged user
// stops the worker thread, and the counts must still be exact.
TEST_F(TagBenchEndToEnd, NoThreadCanBeStartedStillGivesExactCounts) {
  if (UnderWine() || geteuid() != 0)
    GTEST_SKIP() << "needs root to run as another user with a process limit";
  std::mt19937 random(8);
  const std::string bytes = RandomStream(random, {100000, 0.5, true, 1});
  WriteData(bytes);
  fs::permissions(folder_, fs::perms::all);
  TRunOptions options;
  options.RunAsUser = Nobody;
  options.ProcessLimit = 1;
  // The leak check at exit needs a thread of its own, which the limit forbids.
  options.Environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  const TProcessResult result = RunTagBench(options);
  ExpectReport(result, ModelCounts(bytes));
}

// The file's size changes after it was loaded (through an LD_PRELOAD shim
// on fstat): a run counts at most the bytes in memory; after a shrink, the
// shorter length.
TEST_F(TagBenchEndToEnd, FileThatGrowsOrShrinksAfterLoading) {
  if (UnderWine() || Sanitized())
    GTEST_SKIP() << "the shim needs the native, uninstrumented C library";
  std::mt19937 random(9);
  const std::string bytes = RandomStream(random, {200000, 0.5, false, 0});
  WriteData(bytes);
  struct TCase {
    long long Delta;
    std::size_t Counted;
  };
  const TCase cases[] = {
      {1000, bytes.size()}, {5ll << 30, bytes.size()}, {-100000, bytes.size() - 100000}};
  for (const TCase& c : cases) {
    TRunOptions options;
    options.Environment = {{"LD_PRELOAD", SIZE_SHIM_PATH},
                           {"TAGBENCH_SHIM_SIZE_DELTA", std::to_string(c.Delta)}};
    ExpectReport(RunTagBench(options), ModelCounts(bytes.substr(0, c.Counted)));
  }
}

// The run times line's 40 values, or none when the line is not as it should be.
std::vector<uint64_t> RunTimes(const std::string& line) {
  static const std::regex Form("Run times ns = \\[([0-9]+(, [0-9]+){39})\\]");
  std::smatch match;
  if (!std::regex_match(line, match, Form)) return {};
  std::vector<uint64_t> times;
  std::istringstream values(std::regex_replace(match[1].str(), std::regex(","), ""));
  for (uint64_t value = 0; values >> value;) times.push_back(value);
  return times;
}

// A report's times line: {last} or {min, average, max}.
std::vector<uint64_t> Milliseconds(const std::string& line) {
  std::vector<uint64_t> values;
  const std::regex number("[0-9]+");
  for (auto at = std::sregex_iterator(line.begin(), line.end(), number);
       at != std::sregex_iterator(); ++at)
    values.push_back(std::stoull(at->str()));
  return values;
}

// Whole milliseconds are the run's exact time rounded; the nanoseconds
// rounded down.
void ExpectSameTime(uint64_t milliseconds, uint64_t nanoseconds, const char* what) {
  const auto apart =
      static_cast<int64_t>(milliseconds * 1000000) - static_cast<int64_t>(nanoseconds);
  EXPECT_LE(std::abs(apart), 500001)
      << what << ": " << milliseconds << " ms, " << nanoseconds << " ns";
}

TEST_F(TagBenchEndToEnd, TagTimePrintsTagBenchsReportThenEachRunsNanoseconds) {
  std::mt19937 random(29);
  for (const std::string& bytes : {std::string(), RandomStream(random, {4u << 20, 0.4, true, 0})}) {
    WriteData(bytes);
    const TProcessResult bench = RunTagBench();
    const TProcessResult timed = RunTagTime();
    ExpectReport(bench, ModelCounts(bytes));
    ExpectLineEnds(timed.Out);
    std::vector<std::string> lines = SplitLines(timed.Out);
    ASSERT_EQ(lines.size(), 24u) << timed.Out << timed.Err;
    const std::vector<uint64_t> times = RunTimes(lines.back());
    ASSERT_EQ(times.size(), 40u) << lines.back();
    lines.pop_back();
    const std::string lineEnd = bench.Out.find('\r') == std::string::npos ? "\n" : "\r\n";
    std::string report;
    for (const std::string& line : lines) report += line + lineEnd;
    // The same report, but for the times of its own runs.
    ExpectReport({timed.ExitCode, report, timed.Err}, ModelCounts(bytes));
    EXPECT_EQ(lines[0], SplitLines(bench.Out)[0]);

    const std::vector<uint64_t> last = Milliseconds(lines[1]), spread = Milliseconds(lines[2]);
    ASSERT_EQ(last.size() + spread.size(), 4u);
    ExpectSameTime(last[0], times.back(), "last");
    ExpectSameTime(spread[0], *std::min_element(times.begin(), times.end()), "min");
    ExpectSameTime(spread[2], *std::max_element(times.begin(), times.end()), "max");
    uint64_t total = 0;
    for (const uint64_t t : times) total += t;
    // The average rounds down the sum of 40 rounded times: at most half a
    // millisecond above the mean, one and a half below it.
    const auto average = static_cast<int64_t>(spread[1] * 1000000);
    const auto mean = static_cast<int64_t>(total / 40);
    EXPECT_LE(average, mean + 500001) << "average";
    EXPECT_GE(average, mean - 1500001) << "average";
  }
}

// TagTime changes one record between runs where the bytes are records; on
// any other bytes, or a file that shrank after loading, it must count as
// TagBench does, with no error of its own.
TEST_F(TagBenchEndToEnd, TagTimeGivesTagBenchsCountsOnAnyBytes) {
  std::mt19937 random(31);
  std::string broken = RandomStream(random, {70000, 0.5, false, 0});
  broken[broken.size() / 3] = '<';
  const struct {
    const char* Name;
    std::string Bytes;
    long long Shrink;
  } cases[] = {
      {"records", RandomStream(random, {70000, 0.5, true, 2}), 0},
      {"records of tags without a partner", Record("<table>") + Record("<strong>") + "<table>", 0},
      {"a stray \"<\" among records", broken, 0},
      {"bytes that are no records", std::string(5000, 'x') + "<h1>\r\n<h2>", 0},
      {"records, the file shrunk after loading", RandomStream(random, {70000, 0.5, false, 0}),
       30001},
  };
  for (const auto& c : cases) {
    if (c.Shrink != 0 && (UnderWine() || Sanitized()))
      continue;  // the shim needs the native C library
    WriteData(c.Bytes);
    TRunOptions options;
    if (c.Shrink != 0)
      options.Environment = {{"LD_PRELOAD", SIZE_SHIM_PATH},
                             {"TAGBENCH_SHIM_SIZE_DELTA", std::to_string(-c.Shrink)}};
    const TProcessResult bench = RunTagBench(options);
    const TProcessResult timed = RunTagTime(options);
    EXPECT_EQ(timed.ExitCode, 0) << c.Name << ": " << timed.Out << timed.Err;
    std::vector<std::string> lines = ReportTagLines(timed);
    ASSERT_EQ(lines.size(), 21u) << c.Name << ": " << timed.Out;
    lines.pop_back();  // the run times
    EXPECT_EQ(lines, ReportTagLines(bench)) << c.Name;
  }
}

// TagTime built with a counter that gives its last results again for the
// same pointer and length within 50 us of returning them: a changed buffer
// shows it, in one error line that names the change and both counts.
TEST_F(TagBenchEndToEnd, TagTimeEndsWithAnErrorOnCountsKeptFromAnEarlierRun) {
  std::mt19937 random(37);
  const std::string bytes = RandomStream(random, {1u << 20, 0.5, false, 0});
  WriteData(bytes);
  const TProcessResult result = RunProcess({REUSING_TAGTIME_PATH}, folder_.string());
  EXPECT_EQ(result.ExitCode, 1) << result.Out;
  EXPECT_EQ(result.Err, "");
  static const std::regex Line(
      "Error: Run ([0-9]+) of 40 counted (<[a-z0-9]+>) = ([0-9]+), expected ([0-9]+) \\(the buffer "
      "(with (<[a-z0-9]+>) at offset ([0-9]+) made (<[a-z0-9]+>)|as the first run counted "
      "it)\\)\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.Out, match, Line)) << result.Out;
  EXPECT_GE(std::stoi(match[1]), 2);
  // The counts the buffer held: the file's, but for the record changed.
  TTagCounts expected = ModelCounts(bytes);
  if (match[6].matched) {
    const auto at = std::stoul(match[7]);
    EXPECT_EQ(bytes.compare(at, match[6].str().size(), match[6].str()), 0) << at;
    --expected[static_cast<std::size_t>(TagIndex(match[6].str()))];
    ++expected[static_cast<std::size_t>(TagIndex(match[8].str()))];
  }
  const int32_t counted = std::stoi(match[3]), shown = std::stoi(match[4]);
  EXPECT_EQ(shown, expected[static_cast<std::size_t>(TagIndex(match[2].str()))]);
  // Kept from the run before, whose buffer differed by one record.
  EXPECT_EQ(std::abs(counted - shown), 1);
}

TEST_F(TagBenchEndToEnd, TagLinesMatchTheReferenceBuild) {
  if (CommandFromEnvironment("TAGBENCH_REFERENCE", "").empty())
    GTEST_SKIP() << "no TAGBENCH_REFERENCE";
  std::mt19937 random(17);
  std::vector<std::string> files = {"", Record("<a>"), std::string(70, 'z')};
  for (std::size_t size : {63u, 64u, 65u, 5000u, 200000u}) {
    for (bool randomEnds : {false, true}) {
      std::string stream = RandomStream(random, {size, 0.5, randomEnds, 0});
      stream.resize(size);  // any cut, the last record included
      files.push_back(stream);
    }
  }
  for (const std::string& bytes : files) {
    WriteData(bytes);
    const TProcessResult tested = RunTagBench();
    const TProcessResult reference = RunReference();
    EXPECT_EQ(tested.ExitCode, reference.ExitCode) << bytes.size() << " bytes";
    ASSERT_EQ(ReportTagLines(tested).size(), 20u) << tested.Out << tested.Err;
    EXPECT_EQ(ReportTagLines(tested), ReportTagLines(reference)) << bytes.size() << " bytes";
  }
}

}  // namespace
