// The built TagBench run as a user runs it, in a fresh folder holding only
// its data.bin: the full report, the empty file, and the failures that must
// end with status 1 and a one-line description. The program under test is
// TAGBENCH_PROGRAM (words of a command line, e.g. a launcher and a path),
// else the TagBench built beside this test. With TAGBENCH_REFERENCE (the
// path of another build, such as the Linux one when the program under test
// runs under Wine) the tag lines of both must agree byte for byte;
// TAGBENCH_LINE_END=crlf expects CR LF line ends instead of LF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "Process.h"
#include "Records.h"

namespace {

namespace fs = std::filesystem;

// ExpectReport takes this as the start of the first line and wants at least one more character
// after it, since the compiler named there differs between builds. The two spaces before the last
// word are part of the compared text.
const std::string BannerStart = "Autor: Lomix, verze 6,  kompilator: ";

// Gives each test a folder of its own, which is also the working directory of the programs it
// starts, so the relative name data.bin means the file the test wrote. The folder is deleted after
// the test with whatever the runs left in it.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tagbench-e2e-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // folder_.
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { fs::remove_all(folder_); }

  void WriteData(const std::string& bytes) {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // bytes are in the file before a following run opens it. Binary mode keeps CR LF as given, and
    // an earlier data.bin is replaced.
    std::ofstream(folder_ / "data.bin", std::ios::binary) << bytes;
  }

  TProcessResult RunTagBench(const TRunOptions& options = {}) {
    std::vector<std::string> command = CommandFromEnvironment("TAGBENCH_PROGRAM", TAGBENCH_PATH);
    // A negative user means no switch; the "unreadable" row of the fault matrix relies on that
    // when the tests do not run as root.
    if (options.RunAsUser >= 0) {
      // Another user may not reach the build folder: run a copy from here.
      const fs::path copy = folder_ / "TagBench-copy";
      // The last word of the command is taken as the program's path, so a launcher in front of it
      // stays in place. copy_file carries the permission bits over, which keeps the copy
      // executable, and overwriting lets a test run the program more than once.
      fs::copy_file(command.back(), copy, fs::copy_options::overwrite_existing);
      command.back() = copy.string();
    }
    return RunProcess(command, folder_.string(), options);
  }

  // Without TAGBENCH_REFERENCE the default is empty and there is nothing to start, so a caller
  // checks the variable first, as TagLinesMatchTheReferenceBuild does.
  TProcessResult RunReference() {
    return RunProcess(CommandFromEnvironment("TAGBENCH_REFERENCE", ""), folder_.string());
  }

  fs::path folder_;
};

// Builds the tag part of a report as the tests expect it: one line per entry of TagList, in its
// order and with zero counts included, for example "<p> = 7".
std::vector<std::string> TagLines(const TTagCounts& counts) {
  std::vector<std::string> lines;
  for (int i = 0; i < TagListCount; ++i) {
    lines.push_back(std::string(TagList[i]) + " = " +
                    std::to_string(counts[static_cast<std::size_t>(i)]));
  }
  return lines;
}

// The variable must be exactly "crlf"; when it is unset or has another value, LF is expected.
bool ExpectsCrLf() {
  const char* lineEnd = std::getenv("TAGBENCH_LINE_END");
  return lineEnd != nullptr && std::string(lineEnd) == "crlf";
}

// Every line of the output ends with the platform's line end.
void ExpectLineEnds(const std::string& out) {
  const std::string lineEnd = ExpectsCrLf() ? "\r\n" : "\n";
  std::size_t lines = 0;
  // Counts each LF, whatever stands before it. In CR LF mode the text "a\r\nb\n" gives 2 lines but
  // 1 full line end, so the comparison below fails.
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1))
    ++lines;
  std::size_t ends = 0;
  for (std::size_t at = out.find(lineEnd); at != std::string::npos; at = out.find(lineEnd, at + 1))
    ++ends;
  EXPECT_EQ(ends, lines);
  // In LF mode both counts above search for the same character and always agree, so this check is
  // what catches a stray CR. In CR LF mode it wants at least one CR, which an empty output does
  // not have.
  EXPECT_EQ(out.find('\r') == std::string::npos, !ExpectsCrLf());
  EXPECT_TRUE(out.empty() || out.back() == '\n');
}

// Checks a successful run as a whole: status 0, nothing on standard error, three heading lines and
// then the tag lines. The times change from run to run, so their form is matched and not their
// values.
void ExpectReport(const TProcessResult& result, const TTagCounts& counts) {
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_EQ(result.Err, "");
  ExpectLineEnds(result.Out);
  const std::vector<std::string> lines = SplitLines(result.Out);
  // 3 heading lines and 20 tag lines make 23. The assertion leaves this helper before the lines
  // are indexed, but the calling test goes on after it.
  ASSERT_EQ(lines.size(), 23u) << result.Out;
  EXPECT_EQ(lines[0].rfind(BannerStart, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), BannerStart.size());
  // regex_match must cover the whole line, so extra text before or after the brackets fails too.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Last time = \\[[0-9]+\\]"))) << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex("Min time = \\[[0-9]+\\], Average time = \\[[0-9]+\\], Max time = \\[[0-9]+\\]")))
      << lines[2];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), TagLines(counts));
}

TEST_F(EndToEnd, FullReportOnASmallFile) {
  std::string bytes;
  for (int i = 0; i < 7; ++i) bytes += Record("<body>") + Record("<p>") + Record("<p>", true);
  // The records made with true add nothing to the expected counts: <p> stays at 7 although 14
  // records name it, and <h3> stays at 0. The final <div> has no line end and must still be
  // counted.
  bytes += Record("<strong>") + Record("<h3>", true) + Record("<pre>") + "<a>\r\n<div>";
  WriteData(bytes);
  ExpectReport(
      RunTagBench(),
      Counts({{"<body>", 7}, {"<p>", 7}, {"<strong>", 1}, {"<pre>", 1}, {"<a>", 1}, {"<div>", 1}}));
}

TEST_F(EndToEnd, EmptyFileCountsNothing) {
  WriteData("");
  // An empty file is not an error: the report keeps all its lines, with a zero for every tag.
  ExpectReport(RunTagBench(), TTagCounts{});
}

TProcessResult RunTagData(const std::vector<std::string>& arguments, const fs::path& folder,
                          const TRunOptions& options = {}) {
  // TagData always comes from the build beside this test; TAGBENCH_PROGRAM replaces TagBench
  // alone. That is why tests of TagData skip themselves when UnderWine says so.
  std::vector<std::string> command = {TAGDATA_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProcess(command, folder.string(), options);
}

std::vector<std::string> TagLinesOfReport(const TProcessResult& report) {
  const std::vector<std::string> lines = SplitLines(report.Out);
  // A report of the wrong length gives an empty list, which then differs from the 20 expected
  // lines, so the test fails instead of reading past the end.
  if (lines.size() != 23) return {};
  return std::vector<std::string>(lines.begin() + 3, lines.end());
}

// gen, then check and TagBench agree with the counts gen printed.
TEST_F(EndToEnd, GeneratedDataRoundTrips) {
  // Each set starts with "--size" and its value, because the failure message below names the set
  // by options[1]. The last set must stay the 2M one, since the file size is checked after the
  // loop.
  const std::vector<std::vector<std::string>> optionSets = {
      {"--size", "300K", "--seed", "42"},
      {"--size", "100000", "--closing", "0", "--mix", "html"},
      {"--size", "65", "--ends", "random", "--no-final-end", "--seed", "3"},
      {"--size", "2M", "--closing", "0.9", "--mix", "html", "--ends", "random", "--no-final-end"},
  };
  for (const std::vector<std::string>& options : optionSets) {
    std::vector<std::string> gen = {"gen", "-o", "data.bin"};
    gen.insert(gen.end(), options.begin(), options.end());
    const TProcessResult generated = RunTagData(gen, folder_);
    ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
    // The counts printed by gen become the expectation for two separate readers of the same file,
    // check and TagBench. Each pass writes data.bin again over the one before.
    const std::vector<std::string> expected = SplitLines(generated.Out);
    ASSERT_EQ(expected.size(), 20u);
    const TProcessResult checked = RunTagData({"check", "data.bin"}, folder_);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
    EXPECT_EQ(SplitLines(checked.Out), expected);
    const TProcessResult report = RunTagBench();
    EXPECT_EQ(report.ExitCode, 0);
    EXPECT_EQ(TagLinesOfReport(report), expected) << options[1];
  }
  // This is the file of the last set: 2M means 2 * 1048576 = 2097152 bytes, and the size is met
  // exactly even with random line ends and no final one.
  EXPECT_EQ(fs::file_size(folder_ / "data.bin"), 2u << 20);
}

TEST_F(EndToEnd, TagDataExitStatuses) {
  // Status 2 stands here for malformed data, bad options and a missing input argument, status 1
  // for a file or folder that is not there. With a two-byte line end after <body>, the '<' of
  // <span> is at offset 8 and its name at 9, the offset the message has to give.
  WriteData(Record("<body>") + "<span>\r\n");
  const TProcessResult malformed = RunTagData({"check", "data.bin"}, folder_);
  EXPECT_EQ(malformed.ExitCode, 2);
  EXPECT_NE(malformed.Err.find("offset 9: unlisted tag name"), std::string::npos) << malformed.Err;
  // No counts may appear for a malformed file, not even those of the good record before the bad
  // one.
  EXPECT_EQ(malformed.Out, "");
  EXPECT_EQ(RunTagData({"check", "missing.bin"}, folder_).ExitCode, 1);
  EXPECT_EQ(RunTagData({"gen", "--closing", "2"}, folder_).ExitCode, 2);
  EXPECT_EQ(RunTagData({"gen", "--bogus"}, folder_).ExitCode, 2);
  EXPECT_EQ(RunTagData({"nothing"}, folder_).ExitCode, 2);
  EXPECT_EQ(RunTagData({"html"}, folder_).ExitCode, 2);
  EXPECT_EQ(RunTagData({"html", "no-such-folder"}, folder_).ExitCode, 1);
  for (const char* command : {"gen", "check", "html"}) {
    const TProcessResult help = RunTagData({command, "--help"}, folder_);
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out.rfind(std::string("usage: TagData ") + command, 0), 0u) << help.Out;
  }
  // Both gen runs above fail on their options, so neither may leave an output or a temporary file
  // beside the data.bin written at the start.
  const std::vector<std::string> left = {"data.bin"};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, left) << "a failed run left a file behind";
}

TEST_F(EndToEnd, HtmlFoldersBecomeRecordsThatTagBenchCounts) {
  // The documents cover an upper-case tag and file extension, unclosed <p> and <li>, and tag-like
  // text inside a comment and a script. Both <p> of the expectation come from index.html: the one
  // in the script and the one in notes.txt do not count. page.HTM has no <html> or <body> of its
  // own, and none is added for it.
  fs::create_directories(folder_ / "site" / "deeper");
  std::ofstream(folder_ / "site" / "index.html")
      << "<html><body><DIV><p>a<p>b</div><img src=x/></body></html>";
  std::ofstream(folder_ / "site" / "deeper" / "page.HTM")
      << "<ul><li>1<li>2</ul><!-- <a> --><script>'<p>'</script>";
  std::ofstream(folder_ / "site" / "notes.txt") << "<p>not html</p>";
  const TProcessResult imported = RunTagData({"html", "-o", "data.bin", "site"}, folder_);
  // Both the status and the message must match before the test is skipped, so another failure of
  // the import still reaches the assertion below.
  if (imported.ExitCode == 1 && imported.Err.find("without the gumbo") != std::string::npos) {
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
  EXPECT_EQ(RunTagData({"check", "data.bin"}, folder_).ExitCode, 0);
  EXPECT_EQ(TagLinesOfReport(RunTagBench()), TagLines(expected));
}

// Under Wine, or with sanitizers (which reserve huge address ranges and
// intercept the C library themselves), some rows cannot be set up.
bool UnderWine() { return !CommandFromEnvironment("TAGBENCH_PROGRAM", "").empty(); }
// The presence of the variable decides, so an empty value or "0" turns this on as well.
bool Sanitized() { return std::getenv("TAGBENCH_SANITIZED") != nullptr; }

// Lets a row of a table set single options within its initializer while the others keep their
// defaults.
TRunOptions WithOption(const std::function<void(TRunOptions&)>& set) {
  TRunOptions options;
  set(options);
  return options;
}

// A file that cannot be opened reads as an empty string, so comparing it with expected content
// fails without a separate check that it exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted: what a run left behind.
std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // The order of directory_iterator is unspecified; sorting makes the lists comparable, with names
  // that start with a dot before those that start with a letter.
  std::sort(names.begin(), names.end());
  return names;
}

// TagData given hostile paths and arguments: each row ends with its status
// and message, in time, and leaves the folder as the row expects (the old
// output untouched, no temporary file).
TEST_F(EndToEnd, TagDataHostileRunsEndCleanly) {
  if (UnderWine())
    GTEST_SKIP() << "TagData is the Linux build's; nothing of the Windows build is tested here";
  // One hostile run: Setup fills an empty folder, TagData runs there with Arguments, and Verify
  // looks at what is left. An empty Message is found in any text, so such a row checks no wording.
  struct TRow {
    const char* Name;
    std::function<void(const fs::path&)> Setup;
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;  // part of standard error
    std::function<void(const fs::path&)> Verify;
    TRunOptions Options;
  };
  const std::string old = Record("<em>");
  auto oldData = [&](const fs::path& f) { std::ofstream(f / "data.bin") << old; };
  // The second check asks for data.bin as the only name in the folder, which also shows that no
  // temporary file stayed behind.
  auto oldDataKept = [&](const fs::path& f) {
    EXPECT_EQ(ReadFile(f / "data.bin"), old);
    EXPECT_EQ(FolderNames(f), std::vector<std::string>{"data.bin"});
  };
  auto none = [](const fs::path&) {};
  TRunOptions brokenPipe;
  brokenPipe.StdoutBrokenPipe = true;
  const TRow rows[] = {
      {"size with a space and a sign",
       oldData,
       {"gen", "--size", " -5"},
       2,
       "--size needs a number",
       oldDataKept,
       {}},
      {"size TagBench cannot count",
       oldData,
       {"gen", "--size", "4G"},
       2,
       "--force",
       oldDataKept,
       {}},
      {"help after other options",
       oldData,
       {"gen", "--size", "1K", "--help"},
       0,
       "",
       oldDataKept,
       {}},
      {"FIFO as output",
       [](const fs::path& f) { mkfifo((f / "data.bin").c_str(), 0600); },
       {"gen", "--size", "1K"},
       2,
       "-o data.bin: a FIFO",
       [](const fs::path& f) {
         EXPECT_TRUE(fs::is_fifo(f / "data.bin"));
         EXPECT_EQ(FolderNames(f).size(), 1u);
       },
       {}},
      {"folder as output",
       [](const fs::path& f) { fs::create_directory(f / "data.bin"); },
       {"gen", "--size", "1K"},
       2,
       "-o data.bin: a folder",
       [](const fs::path& f) { EXPECT_TRUE(fs::is_empty(f / "data.bin")); },
       {}},
      {"device as output",
       none,
       {"gen", "--size", "1K", "-o", "/dev/null"},
       2,
       "a character device",
       [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); },
       {}},
      {"dangling symlink as output",
       [](const fs::path& f) { fs::create_symlink(f / "gone.bin", f / "data.bin"); },
       {"gen", "--size", "1K"},
       2,
       "a symbolic link to a missing file",
       [](const fs::path& f) {
         EXPECT_TRUE(fs::is_symlink(f / "data.bin"));
         EXPECT_EQ(FolderNames(f).size(), 1u);
       },
       {}},
      {"output in a missing folder",
       none,
       {"gen", "--size", "1K", "-o", "no/such/data.bin"},
       1,
       "cannot create no/such/data.bin",
       [](const fs::path& f) { EXPECT_TRUE(fs::is_empty(f)); },
       {}},
      {"check of a FIFO",
       [](const fs::path& f) { mkfifo((f / "data.bin").c_str(), 0600); },
       {"check", "data.bin"},
       1,
       "not a regular file",
       none,
       {}},
      {"counts into a closed pipe",
       oldData,
       {"gen", "--size", "1K", "-o", "new.bin"},
       1,
       "cannot write standard output",
       [](const fs::path& f) {
         // The failure to print the counts does not undo the output: new.bin stays although the
         // status is 1.
         EXPECT_EQ(FolderNames(f), (std::vector<std::string>{"data.bin", "new.bin"}));
       },
       brokenPipe},
      {"html without documents",
       [&](const fs::path& f) { oldData(f); },
       {"html", "."},
       2,
       "no *.html or *.htm",
       oldDataKept,
       {}},
      {"html onto its own input",
       [](const fs::path& f) { std::ofstream(f / "page.html") << "<p>"; },
       {"html", "-o", "page.html", "page.html"},
       2,
       "is also an input document",
       [](const fs::path& f) { EXPECT_EQ(ReadFile(f / "page.html"), "<p>"); },
       {}},
      {"symlink loop as output",
       [](const fs::path& f) {
         fs::create_symlink(f / "b.bin", f / "data.bin");
         fs::create_symlink(f / "data.bin", f / "b.bin");
       },
       {"gen", "--size", "1K"},
       2,
       "a loop of symbolic links",
       [](const fs::path& f) { EXPECT_EQ(FolderNames(f).size(), 2u); },
       {}},
      {"jobs not a whole number",
       oldData,
       {"html", "--jobs", "1.5", "."},
       2,
       "needs a whole number",
       oldDataKept,
       {}},
      {"output over the file size limit",
       oldData,
       {"gen", "--size", "1M"},
       1,
       "cannot write data.bin: File too large",
       oldDataKept,
       WithOption([](TRunOptions& o) { o.FileSizeLimit = 64 << 10; })},
      {"html output over the file size limit",
       [&](const fs::path& f) {
         // The page has 20000 * 4 = 80000 bytes, itself above the limit of 65536, but it is
         // written here, before the limited run starts. Since page.html stays in the folder, this
         // row compares data.bin alone and not the list of names.
         oldData(f);
         std::string page;
         for (int i = 0; i < 20000; ++i) page += "<p>x";
         std::ofstream(f / "page.html") << page;
       },
       {"html", "page.html"},
       1,
       "cannot write data.bin: File too large",
       [&](const fs::path& f) { EXPECT_EQ(ReadFile(f / "data.bin"), old); },
       WithOption([](TRunOptions& o) { o.FileSizeLimit = 64 << 10; })},
      {"SIGHUP ignored as by nohup",
       oldData,
       {"gen", "--size", "300M"},
       0,
       "wrote data.bin, 314572800 bytes",
       [](const fs::path& f) { EXPECT_EQ(fs::file_size(f / "data.bin"), 300u << 20); },
       WithOption([&](TRunOptions& o) {
         // Ignoring and sending the same signal checks that TagData leaves an inherited "ignore"
         // alone, as a program started by nohup must.
         o.IgnoredSignals = {SIGHUP};
         o.Signal = SIGHUP;
         o.SignalAfterMs = 20000;
         o.SignalWhen = [&](int pid) { return WritesTemporaryIn(pid, folder_.string()); };
       })},
      {"a left temporary of a dead run",
       [&](const fs::path& f) {
         oldData(f);
         // The first number in the name is taken as a process id. 999999999 is above the largest
         // id Linux gives out (4194304), so its owner cannot be alive and the file must go. The
         // next file carries the id of this test, which is running, so it must stay.
         std::ofstream(f / ".data.bin.tagdata-999999999-7") << "partial";
         std::ofstream(f / (".data.bin.tagdata-" + std::to_string(getpid()) + "-7")) << "ours";
       },
       {"gen", "--size", "1K"},
       0,
       "wrote data.bin",
       [](const fs::path& f) {
         EXPECT_EQ(FolderNames(f),
                   (std::vector<std::string>{".data.bin.tagdata-" + std::to_string(getpid()) + "-7",
                                             "data.bin"}));
       },
       {}},
      {"html of a FIFO",
       [](const fs::path& f) { mkfifo((f / "page.html").c_str(), 0600); },
       {"html", "page.html"},
       2,
       "not a regular file or folder",
       [](const fs::path& f) { EXPECT_EQ(FolderNames(f).size(), 1u); },
       {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Removing the folder itself clears links, FIFOs and subfolders of the row before. The path
    // stays the same, so the functions that refer to folder_ remain valid.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    row.Setup(folder_);
    TRunOptions options = row.Options;
    // Rows that send a signal of their own keep it. For the others a killed run would end with 137
    // (128 + 9), which no row expects.
    if (options.Signal == 0) {
      options.Signal = SIGKILL;  // a run that hangs fails the row instead of the suite
      options.SignalAfterMs = 20000;
    }
    const TProcessResult result = RunTagData(row.Arguments, folder_, options);
    EXPECT_EQ(result.ExitCode, row.ExitCode) << result.Err;
    EXPECT_NE(result.Err.find(row.Message), std::string::npos) << result.Err;
    row.Verify(folder_);
  }
}

// -o through a symbolic link writes the file it points to; an existing file
// keeps its permissions.
TEST_F(EndToEnd, TagDataWritesThroughASymlinkAndKeepsTheMode) {
  fs::create_directory(folder_ / "store");
  std::ofstream(folder_ / "store" / "real.bin") << "old";
  fs::permissions(folder_ / "store" / "real.bin",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A relative link target is resolved from the folder of the link, not from the working
  // directory; here both are folder_.
  fs::create_symlink("store/real.bin", folder_ / "link.bin");
  const TProcessResult generated = RunTagData({"gen", "--size", "1K", "-o", "link.bin"}, folder_);
  ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
  // The link must still be a link: replacing link.bin itself would leave the old content in
  // store/real.bin.
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.bin"));
  EXPECT_EQ(fs::file_size(folder_ / "store" / "real.bin"), 1024u);
  EXPECT_EQ(fs::status(folder_ / "store" / "real.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A temporary file left beside the real target, and not beside the link, would show up here.
  EXPECT_EQ(FolderNames(folder_ / "store"), std::vector<std::string>{"real.bin"});
  EXPECT_NE(generated.Err.find("wrote link.bin, 1024 bytes"), std::string::npos) << generated.Err;
  if (geteuid() == 0) {  // and root keeps the owner of a file it replaces
    ASSERT_EQ(chown((folder_ / "store" / "real.bin").c_str(), 65534, 65534), 0);
    // The new size of 2K instead of 1K shows that the file was really written again, so the owner
    // checked below is not just that of an untouched file.
    ASSERT_EQ(RunTagData({"gen", "--size", "2K", "-o", "link.bin"}, folder_).ExitCode, 0);
    struct stat status {};
    ASSERT_EQ(stat((folder_ / "store" / "real.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_size, 2048);
  }
}

// check on a file that shrinks under it: status 1 and a line, not SIGBUS.
// The shim cuts the file right after check mapped it, before the walk.
TEST_F(EndToEnd, TagDataCheckOfAShrinkingFile) {
  if (UnderWine()) GTEST_SKIP() << "TagData is the Linux build's";
  ASSERT_EQ(RunTagData({"gen", "--size", "1M", "-o", "data.bin"}, folder_).ExitCode, 0);
  TRunOptions options;
  options.Environment = {{"LD_PRELOAD", SIZE_SHIM_PATH}, {"TAGBENCH_SHIM_SHRINK_TO", "1000"}};
  const TProcessResult checked = RunTagData({"check", "data.bin"}, folder_, options);
  EXPECT_EQ(checked.ExitCode, 1) << checked.Err;
  EXPECT_EQ(checked.Err, "TagData check: data.bin shrank while it was read\n");
  // Shows that the shim did cut the file, so the message above was not printed for another reason.
  EXPECT_EQ(fs::file_size(folder_ / "data.bin"), 1000u);
}

// An unreadable subfolder is named and skipped; the rest is imported and the
// status says that something was left out.
TEST_F(EndToEnd, TagDataHtmlSkipsAnUnreadableFolder) {
  if (UnderWine() || Sanitized() || geteuid() != 0)
    GTEST_SKIP() << "needs root to run as another user";
  // mkdtemp makes the folder accessible to its owner alone; the other user has to enter it, start
  // the copy and create out.bin in it.
  fs::permissions(folder_, fs::perms::all);
  fs::create_directories(folder_ / "site" / "locked");
  std::ofstream(folder_ / "site" / "a.html") << "<p>one";
  std::ofstream(folder_ / "site" / "locked" / "b.html") << "<p>two";
  // Taken away after b.html is written. Permission bits do not stop root, which is why the run
  // below uses another user.
  fs::permissions(folder_ / "site" / "locked", fs::perms::none);
  fs::permissions(folder_ / "site", fs::perms::all);
  const fs::path copy = folder_ / "TagData-copy";
  fs::copy_file(TAGDATA_PATH, copy);
  TRunOptions asNobody;
  asNobody.RunAsUser = 65534;
  const TProcessResult result =
      RunProcess({copy.string(), "html", "-o", "out.bin", "site"}, folder_.string(), asNobody);
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_NE(result.Err.find("site/locked: cannot read folder: Permission denied; skipped"),
            std::string::npos)
      << result.Err;
  // Exactly one record: the <p> of a.html, and nothing of the locked b.html.
  EXPECT_EQ(ReadFile(folder_ / "out.bin"), Record("<p>"));

  // Named as an input of its own, the file in the locked folder is skipped too.
  const TProcessResult named =
      RunProcess({copy.string(), "html", "-o", "out.bin", "site/locked/b.html", "site/a.html"},
                 folder_.string(), asNobody);
  // The unreadable file comes first among the arguments, so this also shows that the import goes
  // on to the next input.
  EXPECT_EQ(named.ExitCode, 1) << named.Err;
  EXPECT_NE(named.Err.find("site/locked/b.html: cannot read: Permission denied; skipped"),
            std::string::npos)
      << named.Err;
  EXPECT_EQ(ReadFile(folder_ / "out.bin"), Record("<p>"));
}

// A signal in the middle of writing (sent once the first bytes are in the
// temporary file, while far more are still to come): status 128 + N, a line
// naming what was left unwritten, the previous file as it was and no
// temporary file, also after SIGKILL, which no handler sees.
TEST_F(EndToEnd, TagDataInterruptedLeavesThePreviousFile) {
  if (UnderWine()) GTEST_SKIP() << "TagData is the Linux build's";
  // One interrupted run. The large sizes leave much to write when the signal comes, and the line
  // names the command and the signal that ended it.
  struct TRow {
    int Signal;
    std::vector<std::string> Arguments;
    const char* Line;  // the last line of standard error; nullptr: none
  };
  const TRow rows[] = {
      {SIGINT,
       {"gen", "--size", "3G", "--force"},
       "TagData gen: interrupted by SIGINT; data.bin was left as it was"},
      {SIGTERM,
       {"gen", "--size", "3G", "--force"},
       "TagData gen: interrupted by SIGTERM; data.bin was left as it was"},
      {SIGHUP,
       {"html", "a.html", "deep.html"},
       "TagData html: interrupted by SIGHUP; data.bin was left as it was"},
      {SIGKILL, {"gen", "--size", "3G", "--force"}, nullptr},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Arguments[0] + " " + std::to_string(row.Signal));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    WriteData(Record("<em>"));
    // a.html comes first in the html row and puts bytes into the temporary file; the 100000 nested
    // elements of deep.html are then still to be handled when the signal arrives. Both files are
    // made for every row, so one list of names fits all of them.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<div>";
    std::ofstream(folder_ / "deep.html") << nested;
    std::ofstream(folder_ / "a.html") << "<p>written first";
    TRunOptions options;
    options.Signal = row.Signal;
    options.SignalAfterMs = 20000;
    options.SignalWhen = [&](int pid) { return WritesTemporaryIn(pid, folder_.string()); };
    const TProcessResult result = RunTagData(row.Arguments, folder_, options);
    // For example 130 for SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP (1) and 137 for SIGKILL
    // (9).
    EXPECT_EQ(result.ExitCode, 128 + row.Signal) << result.Err;
    if (row.Line != nullptr) {
      const std::vector<std::string> lines = SplitLines(result.Err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), row.Line);
    }
    EXPECT_EQ(ReadFile(folder_ / "data.bin"), Record("<em>"));
    EXPECT_EQ(FolderNames(folder_), (std::vector<std::string>{"a.html", "data.bin", "deep.html"}));
  }
}

constexpr int Nobody = 65534;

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

// Returns an empty string, meaning that the row can run, so it can serve directly as the Setup of
// a row.
std::string SmallData(const fs::path& folder) {
  std::ofstream(folder / "data.bin") << Record("<p>");
  return "";
}

// The table is built before main starts, so the calls of WithOption, and geteuid within them, run
// at that time. The Setup functions run later, inside the test.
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
       // Without permission bits the owner cannot read the file but root still can, so the options
       // of this row switch to Nobody when the tests run as root.
       fs::permissions(f / "data.bin", fs::perms::none);
       return std::string();
     },
     WithOption([](TRunOptions& o) { o.RunAsUser = geteuid() == 0 ? Nobody : -1; }), CannotOpen,
     nullptr, true},
    {"4 GiB",
     [](const fs::path& f) {
       // Creates an empty file first, because resize_file needs an existing one. 4294967296 is
       // 2^32, one byte more than the largest size that can be counted.
       std::ofstream(f / "data.bin").close();
       std::error_code error;
       // The overload with an error code does not throw, so a file system that refuses this size
       // skips the row instead of failing it.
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
       // A file of 512 MiB under an address space limit of 256 MiB: a buffer for the whole file
       // cannot fit. The file grows with zero bytes after its one record.
       fs::resize_file(f / "data.bin", 512u << 20);
       return std::string();
     },
     WithOption([](TRunOptions& o) { o.AddressSpaceLimit = 256l << 20; }),
     "Out of memory error: Out of memory", nullptr, true},
    {"standard output closed", SmallData, WithOption([](TRunOptions& o) { o.CloseStdout = true; }),
     nullptr, "Input/output error: Cannot write to standard output: ", false},
    {"standard output full",
     [](const fs::path& f) {
       SmallData(f);
       // Each write to /dev/full fails as if the disk had no space left, which needs no disk to be
       // filled. Where the device does not exist the row is skipped.
       return std::string(fs::exists("/dev/full") ? "" : "no /dev/full");
     },
     WithOption([](TRunOptions& o) { o.StdoutPath = "/dev/full"; }), nullptr,
     "Input/output error: ", false},
};

// GoogleTest finds this function by its name and parameter; without it a failing row would be
// shown as raw bytes.
void PrintTo(const TFaultRow& row, std::ostream* out) { *out << row.Name; }

class FaultMatrix : public EndToEnd, public testing::WithParamInterface<TFaultRow> {};

TEST_P(FaultMatrix, EndsWithOneLineAndStatusOne) {
  const TFaultRow& row = GetParam();
  if (row.NeedsNativeRun && UnderWine())
    GTEST_SKIP() << "Wine's own process cannot take this limit or user";
  if (row.NeedsNativeRun && Sanitized())
    GTEST_SKIP() << "sanitizers reserve address space and switch no user";
  fs::permissions(folder_, fs::perms::all);  // reachable for the unprivileged user
  // An empty answer means that the row is ready; any other text is the reason shown for skipping
  // it.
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
    // The start is enough, because the system's own error text may follow it.
    EXPECT_EQ(result.Err.rfind(row.ErrorStart, 0), 0u) << result.Err;
  } else {
    EXPECT_EQ(result.Err, "");
  }
}

// GoogleTest allows no spaces in the name of a parameter, so "4 GiB" becomes "4_GiB". Names of
// rows must still differ after this change.
std::string RowName(const testing::TestParamInfo<TFaultRow>& info) {
  std::string name;
  // isalnum is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (const char c : std::string(info.param.Name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, testing::ValuesIn(FaultRows), RowName);

// No thread can be started: the limit on processes of an unprivileged user
// stops the worker thread, and the counts must still be exact.
TEST_F(EndToEnd, NoThreadCanBeStartedStillGivesExactCounts) {
  // The process limit does not bind root, so the run needs an unprivileged user, and switching to
  // one needs root.
  if (UnderWine() || geteuid() != 0)
    GTEST_SKIP() << "needs root to run as another user with a process limit";
  std::mt19937 random(8);
  const std::string bytes = RandomStream(random, {100000, 0.5, true, 1});
  WriteData(bytes);
  fs::permissions(folder_, fs::perms::all);
  TRunOptions options;
  options.RunAsUser = Nobody;
  // The program itself uses up the single process allowed to this user, so starting a thread
  // fails.
  options.ProcessLimit = 1;
  // The leak check at exit needs a thread of its own, which the limit forbids.
  options.Environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  const TProcessResult result = RunTagBench(options);
  // ExpectReport also wants standard error to be empty, so the run must carry on without a thread
  // and without a warning.
  ExpectReport(result, ModelCounts(bytes));
}

// The file's size changes after it was loaded (through an LD_PRELOAD shim
// on fstat): a run counts at most the bytes in memory; after a shrink, the
// shorter length.
TEST_F(EndToEnd, FileThatGrowsOrShrinksAfterLoading) {
  if (UnderWine() || Sanitized())
    GTEST_SKIP() << "the shim needs the native, uninstrumented C library";
  std::mt19937 random(9);
  const std::string bytes = RandomStream(random, {200000, 0.5, false, 0});
  WriteData(bytes);
  // Delta is what the shim adds to the reported size, and Counted is how many bytes from the start
  // of the file the report must cover.
  struct TCase {
    long long Delta;
    std::size_t Counted;
  };
  // The second case adds 5 GiB, 5368709120 bytes, which does not fit in 32 bits. The last one
  // reports 100000 bytes less, a cut that may fall inside a record; the model counts the same
  // shortened bytes, so both see the same partial end.
  const TCase cases[] = {
      {1000, bytes.size()}, {5ll << 30, bytes.size()}, {-100000, bytes.size() - 100000}};
  for (const TCase& c : cases) {
    TRunOptions options;
    options.Environment = {{"LD_PRELOAD", SIZE_SHIM_PATH},
                           {"TAGBENCH_SHIM_SIZE_DELTA", std::to_string(c.Delta)}};
    ExpectReport(RunTagBench(options), ModelCounts(bytes.substr(0, c.Counted)));
  }
}

// Drops the three heading lines, where the compiler and the times differ between two builds. It
// accepts any number of tag lines, so its caller checks for 20.
std::vector<std::string> ReportTagLines(const TProcessResult& result) {
  const std::vector<std::string> lines = SplitLines(result.Out);
  if (lines.size() < 3) return {};
  return std::vector<std::string>(lines.begin() + 3, lines.end());
}

TEST_F(EndToEnd, TagLinesMatchTheReferenceBuild) {
  if (CommandFromEnvironment("TAGBENCH_REFERENCE", "").empty())
    GTEST_SKIP() << "no TAGBENCH_REFERENCE";
  std::mt19937 random(17);
  std::vector<std::string> files = {"", Record("<a>"), std::string(70, 'z')};
  // The sizes 63, 64 and 65 lie just below, at and just above a multiple of 64. Fixed seeds make
  // every run of the test use the same files.
  for (std::size_t size : {63u, 64u, 65u, 5000u, 200000u}) {
    for (bool randomEnds : {false, true}) {
      std::string stream = RandomStream(random, {size, 0.5, randomEnds, 0});
      // Should the stream be shorter than size, resize fills it up with zero bytes.
      stream.resize(size);  // any cut, the last record included
      files.push_back(stream);
    }
  }
  for (const std::string& bytes : files) {
    WriteData(bytes);
    const TProcessResult tested = RunTagBench();
    const TProcessResult reference = RunReference();
    EXPECT_EQ(tested.ExitCode, reference.ExitCode) << bytes.size() << " bytes";
    // Without this check two failed runs would both give an empty list and pass as equal.
    ASSERT_EQ(ReportTagLines(tested).size(), 20u) << tested.Out << tested.Err;
    EXPECT_EQ(ReportTagLines(tested), ReportTagLines(reference)) << bytes.size() << " bytes";
  }
}

}  // namespace
