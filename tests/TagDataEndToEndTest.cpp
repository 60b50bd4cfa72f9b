// The built TagData run as a user runs it, in a fresh folder: hostile paths
// and arguments, output through links and over old files, a file that
// shrinks under check, unreadable inputs, and signals in the middle of
// writing. Each run ends with its status and message, in time, and leaves
// the folder as expected. TagBench on TagData's files:
// TagBenchEndToEndTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "Records.h"

namespace {

class TagDataEndToEnd : public EndToEnd {};

const char* const Old = "<em>\r\n";  // the old data.bin of a row

void OldData(const fs::path& folder) { std::ofstream(folder / "data.bin") << Old; }

void OldDataKept(const fs::path& folder) {
  EXPECT_EQ(ReadFile(folder / "data.bin"), Old);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"data.bin"});
}

void Nothing(const fs::path&) {}

int HeldTemporary = -1;  // a temporary that a row holds locked while TagData runs

const std::string LongestName = std::string(251, 'n') + ".bin";

struct THostileRow {
  const char* Name;
  std::function<void(const fs::path&)> Setup;
  std::vector<std::string> Arguments;
  int ExitCode;
  const char* Message;  // part of standard error
  std::function<void(const fs::path&)> Verify;
  TRunOptions Options;             // a Signal in them comes once the output is being written
  const char* OutStart = nullptr;  // how standard output starts; a failed run writes none
};

void PrintTo(const THostileRow& row, std::ostream* out) { *out << row.Name; }

const THostileRow HostileRows[] = {
    {"check of a malformed file",
     [](const fs::path& f) { std::ofstream(f / "data.bin") << "<body>\r\n<span>\r\n"; },
     {"check", "data.bin"},
     2,
     "TagData check: data.bin: offset 9: unlisted tag name \"span>\"",
     [](const fs::path& f) { EXPECT_EQ(FolderNames(f), std::vector<std::string>{"data.bin"}); },
     {}},
    {"check of a missing file",
     OldData,
     {"check", "missing.bin"},
     1,
     "TagData check: missing.bin: No such file or directory",
     OldDataKept,
     {}},
    {"closing share out of range",
     OldData,
     {"gen", "--closing", "2"},
     2,
     "--closing needs a number from 0 to 1, not '2'",
     OldDataKept,
     {}},
    {"unknown option", OldData, {"gen", "--bogus"}, 2, "unknown option '--bogus'", OldDataKept, {}},
    {"unknown subcommand",
     OldData,
     {"nothing"},
     2,
     "TagData: unknown subcommand 'nothing'",
     OldDataKept,
     {}},
    {"html without inputs", OldData, {"html"}, 2, "html needs at least one INPUT", OldDataKept, {}},
    {"html of a missing folder",
     OldData,
     {"html", "no-such-folder"},
     1,
     "no-such-folder: no such file or folder",
     OldDataKept,
     {}},
    {"help of gen", OldData, {"gen", "--help"}, 0, "", OldDataKept, {}, "usage: TagData gen"},
    {"help of check", OldData, {"check", "--help"}, 0, "", OldDataKept, {}, "usage: TagData check"},
    {"help of html", OldData, {"html", "--help"}, 0, "", OldDataKept, {}, "usage: TagData html"},
    {"help as dash question mark",
     OldData,
     {"-?"},
     0,
     "",
     OldDataKept,
     {},
     "usage: TagData SUBCOMMAND"},
    {"help as slash question mark",
     OldData,
     {"/?"},
     0,
     "",
     OldDataKept,
     {},
     "usage: TagData SUBCOMMAND"},
    {"help of gen as slash question mark",
     OldData,
     {"gen", "/?"},
     0,
     "",
     OldDataKept,
     {},
     "usage: TagData gen"},
    {"version with an argument",
     OldData,
     {"--version", "extra"},
     2,
     "TagData: --version takes no arguments, not 'extra'",
     OldDataKept,
     {}},
    {"check of an empty name",
     OldData,
     {"check", ""},
     2,
     "TagData check: the file name is empty",
     OldDataKept,
     {}},
    {"size with a space and a sign",
     OldData,
     {"gen", "--size", " -5"},
     2,
     "--size needs a number",
     OldDataKept,
     {}},
    {"size TagBench cannot count", OldData, {"gen", "--size", "4G"}, 2, "--force", OldDataKept, {}},
    {"help after other options",
     OldData,
     {"gen", "--size", "1K", "--help"},
     0,
     "",
     OldDataKept,
     {},
     "usage: TagData gen"},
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
     Nothing,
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
     Nothing,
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
     Nothing,
     {}},
    {"counts into a closed pipe",
     OldData,
     {"gen", "--size", "1K", "-o", "new.bin"},
     1,
     "cannot write standard output",
     [](const fs::path& f) {
       EXPECT_EQ(FolderNames(f), (std::vector<std::string>{"data.bin", "new.bin"}));
     },
     WithOption([](TRunOptions& o) { o.StdoutBrokenPipe = true; })},
    {"html without documents",
     [](const fs::path& f) { OldData(f); },
     {"html", "."},
     2,
     "no *.html or *.htm",
     OldDataKept,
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
     OldData,
     {"html", "--jobs", "1.5", "."},
     2,
     "needs a whole number",
     OldDataKept,
     {}},
    {"output over the file size limit",
     OldData,
     {"gen", "--size", "1M"},
     1,
     "cannot write data.bin: File too large",
     OldDataKept,
     WithOption([](TRunOptions& o) { o.FileSizeLimit = 64 << 10; })},
    {"html output over the file size limit",
     [](const fs::path& f) {
       OldData(f);
       std::string page;
       for (int i = 0; i < 20000; ++i) page += "<p>x";
       std::ofstream(f / "page.html") << page;
     },
     {"html", "page.html"},
     1,
     "cannot write data.bin: File too large",
     [](const fs::path& f) { EXPECT_EQ(ReadFile(f / "data.bin"), Old); },
     WithOption([](TRunOptions& o) { o.FileSizeLimit = 64 << 10; })},
    {"SIGHUP ignored as by nohup",
     OldData,
     {"gen", "--size", "300M"},
     0,
     "wrote data.bin, 314572800 bytes",
     [](const fs::path& f) { EXPECT_EQ(fs::file_size(f / "data.bin"), 300u << 20); },
     WithOption([](TRunOptions& o) {
       o.IgnoredSignals = {SIGHUP};
       o.Signal = SIGHUP;
     }),
     "<body> = "},
    // A run's temporary is its own while it holds it locked, whatever PID
    // its name holds: one named after this live process but held by none
    // is removed, one held is kept.
    {"left temporaries of dead runs",
     [](const fs::path& f) {
       OldData(f);
       std::ofstream(f / ".data.bin.tagdata-999999999-7") << "partial";
       std::ofstream(f / (".data.bin.tagdata-" + std::to_string(getpid()) + "-7")) << "ours";
       std::ofstream(f / ".data.bin.tagdata-1-8") << "held";
       HeldTemporary = ::open((f / ".data.bin.tagdata-1-8").c_str(), O_RDONLY | O_CLOEXEC);
       ASSERT_EQ(flock(HeldTemporary, LOCK_EX), 0);
     },
     {"gen", "--size", "1K"},
     0,
     "wrote data.bin, 1024 bytes",
     [](const fs::path& f) {
       ::close(HeldTemporary);
       EXPECT_EQ(FolderNames(f), (std::vector<std::string>{".data.bin.tagdata-1-8", "data.bin"}));
     },
     {}},
    // The temporary's name stays within the 255 bytes of one name, also
    // when a file of a name near that length is replaced.
    {"output of the longest name",
     [](const fs::path& f) { std::ofstream(f / LongestName) << Old; },
     {"gen", "--size", "1K", "-o", LongestName},
     0,
     "wrote ",
     [](const fs::path& f) {
       EXPECT_EQ(FolderNames(f), std::vector<std::string>{LongestName});
       EXPECT_EQ(fs::file_size(f / LongestName), 1024u);
     },
     {}},
    {"html of a FIFO",
     [](const fs::path& f) { mkfifo((f / "page.html").c_str(), 0600); },
     {"html", "page.html"},
     2,
     "not a regular file or folder",
     [](const fs::path& f) { EXPECT_EQ(FolderNames(f).size(), 1u); },
     {}},
    {"html of a UTF-16 document cut inside a code unit",
     [](const fs::path& f) {
       OldData(f);
       std::ofstream(f / "cut.html") << std::string("\xFE\xFF\0<\0p\0", 7);
     },
     {"html", "cut.html"},
     1,
     "TagData html: cut.html: refused: not UTF-16: 7 bytes, an odd number; skipped",
     [](const fs::path& f) {
       EXPECT_EQ(ReadFile(f / "data.bin"), Old);
       EXPECT_EQ(FolderNames(f), (std::vector<std::string>{"cut.html", "data.bin"}));
     },
     {}},
};

class HostileRun : public TagDataEndToEnd, public testing::WithParamInterface<THostileRow> {};

TEST_P(HostileRun, EndsWithItsStatusAndMessage) {
  const THostileRow& row = GetParam();
  row.Setup(folder_);
  TRunOptions options = row.Options;
  if (options.Signal != 0) {
    options.SignalWhen = [&](int pid) { return WritesTemporaryIn(pid, folder_.string()); };
  } else {
    options.Signal = SIGKILL;  // a run that hangs fails the row instead of the suite
  }
  options.SignalAfterMs = 20000;
  const TProcessResult result = RunTagData(row.Arguments, options);
  EXPECT_EQ(result.ExitCode, row.ExitCode) << result.Err;
  EXPECT_NE(result.Err.find(row.Message), std::string::npos) << result.Err;
  if (row.ExitCode != 0) {
    EXPECT_EQ(result.Out, "");
  }
  if (row.OutStart != nullptr) {
    EXPECT_EQ(result.Out.rfind(row.OutStart, 0), 0u) << result.Out;
  }
  row.Verify(folder_);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRun, testing::ValuesIn(HostileRows),
                         RowTestName<THostileRow>);

// A wrong command line: one line naming what is wrong, then one pointing to
// the help of the subcommand at hand; status 2 and nothing on standard output.
TEST_F(TagDataEndToEnd, AWrongCommandLineIsOneLineAndAPointerToItsHelp) {
  const struct {
    std::vector<std::string> Arguments;
    std::string Err;
  } cases[] = {
      {{}, "TagData: no subcommand (gen, check or html)\ntry 'TagData --help'\n"},
      {{"--bogus"}, "TagData: unknown option '--bogus'\ntry 'TagData --help'\n"},
      {{"nothing"}, "TagData: unknown subcommand 'nothing'\ntry 'TagData --help'\n"},
      {{"gen", "--bogus"}, "TagData gen: unknown option '--bogus'\ntry 'TagData gen --help'\n"},
      {{"gen", "--size"}, "TagData gen: --size needs a value\ntry 'TagData gen --help'\n"},
      {{"gen", "64M"}, "TagData gen: unexpected argument '64M'\ntry 'TagData gen --help'\n"},
      {{"check", "--bogus", "x"},
       "TagData check: unknown option '--bogus'\ntry 'TagData check --help'\n"},
      {{"check", "a", "b"}, "TagData check: check takes one FILE\ntry 'TagData check --help'\n"},
      {{"html", "--bogus", "x"},
       "TagData html: unknown option '--bogus'\ntry 'TagData html --help'\n"},
      {{"html", "--jobs", "0", "x"},
       "TagData html: --jobs must be 1 or more\ntry 'TagData html --help'\n"},
      {{"html", "--jobs", "257", "x"},
       "TagData html: --jobs must be 256 or less\ntry 'TagData html --help'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Arguments));
    const TProcessResult result = RunTagData(c.Arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(result.Out, "");
  }
  EXPECT_TRUE(FolderNames(folder_).empty());
}

// --help and -h, of TagData and of each subcommand: the help on standard
// output with the options, status 0.
TEST_F(TagDataEndToEnd, HelpListsTheOptionsOnStandardOutput) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Start;
    const char* Option;  // one option the help must list
  } cases[] = {
      {{"--help"}, "usage: TagData SUBCOMMAND", "--jobs N"},
      {{"-h"}, "usage: TagData SUBCOMMAND", "--no-final-end"},
      {{"gen", "-h"}, "usage: TagData gen", "--closing FRACTION"},
      {{"check", "-h"}, "usage: TagData check", "--help"},
      {{"html", "-h"}, "usage: TagData html", "--jobs N"},
      {{"html", "--jobs", "0", "--help"}, "usage: TagData html", "-o FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Arguments));
    const TProcessResult result = RunTagData(c.Arguments);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out.rfind(c.Start, 0), 0u) << result.Out;
    EXPECT_NE(result.Out.find(std::string("\n  ") + c.Option + " "), std::string::npos)
        << result.Out;
  }
}

// -o through a symbolic link writes the file it points to; an existing file
// keeps its permissions.
TEST_F(TagDataEndToEnd, WritesThroughASymlinkAndKeepsTheMode) {
  fs::create_directory(folder_ / "store");
  std::ofstream(folder_ / "store" / "real.bin") << "old";
  fs::permissions(folder_ / "store" / "real.bin",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("store/real.bin", folder_ / "link.bin");
  const TProcessResult generated = RunTagData({"gen", "--size", "1K", "-o", "link.bin"});
  ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.bin"));
  EXPECT_EQ(fs::file_size(folder_ / "store" / "real.bin"), 1024u);
  EXPECT_EQ(fs::status(folder_ / "store" / "real.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderNames(folder_ / "store"), std::vector<std::string>{"real.bin"});
  EXPECT_NE(generated.Err.find("wrote link.bin, 1024 bytes"), std::string::npos) << generated.Err;
  if (geteuid() == 0) {  // and root keeps the owner of a file it replaces
    ASSERT_EQ(chown((folder_ / "store" / "real.bin").c_str(), 65534, 65534), 0);
    ASSERT_EQ(RunTagData({"gen", "--size", "2K", "-o", "link.bin"}).ExitCode, 0);
    struct stat status {};
    ASSERT_EQ(stat((folder_ / "store" / "real.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_size, 2048);
  }
}

// check on a file that shrinks under it: status 1 and a line, not SIGBUS.
// The shim cuts the file right after check mapped it, before the walk.
TEST_F(TagDataEndToEnd, CheckOfAShrinkingFile) {
  ASSERT_EQ(RunTagData({"gen", "--size", "1M", "-o", "data.bin"}).ExitCode, 0);
  TRunOptions options;
  options.Environment = {{"LD_PRELOAD", SIZE_SHIM_PATH}, {"TAGBENCH_SHIM_SHRINK_TO", "1000"}};
  const TProcessResult checked = RunTagData({"check", "data.bin"}, options);
  EXPECT_EQ(checked.ExitCode, 1) << checked.Err;
  EXPECT_EQ(checked.Err, "TagData check: data.bin shrank while it was read\n");
  EXPECT_EQ(fs::file_size(folder_ / "data.bin"), 1000u);
}

// An unreadable subfolder is named and skipped; the rest is imported and the
// status says that something was left out.
TEST_F(TagDataEndToEnd, HtmlSkipsAnUnreadableFolder) {
  if (Sanitized() || geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  fs::permissions(folder_, fs::perms::all);
  fs::create_directories(folder_ / "site" / "locked");
  std::ofstream(folder_ / "site" / "a.html") << "<p>one";
  std::ofstream(folder_ / "site" / "locked" / "b.html") << "<p>two";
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
  EXPECT_EQ(ReadFile(folder_ / "out.bin"), Record("<p>"));

  // Named as an input of its own, the file in the locked folder is skipped too.
  const TProcessResult named =
      RunProcess({copy.string(), "html", "-o", "out.bin", "site/locked/b.html", "site/a.html"},
                 folder_.string(), asNobody);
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
TEST_F(TagDataEndToEnd, InterruptedLeavesThePreviousFile) {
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
      // One worker: a.html's records are written while it parses deep.html.
      {SIGHUP,
       {"html", "--jobs", "1", "a.html", "deep.html"},
       "TagData html: interrupted by SIGHUP; data.bin was left as it was"},
      {SIGKILL, {"gen", "--size", "3G", "--force"}, nullptr},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Arguments[0] + " " + std::to_string(row.Signal));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    WriteData(Record("<em>"));
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<div>";
    std::ofstream(folder_ / "deep.html") << nested;
    std::ofstream(folder_ / "a.html") << "<p>written first";
    TRunOptions options;
    options.Signal = row.Signal;
    options.SignalAfterMs = 20000;
    options.SignalWhen = [&](int pid) { return WritesTemporaryIn(pid, folder_.string()); };
    const TProcessResult result = RunTagData(row.Arguments, options);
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

// A signal while no output is open adds no clause to the line: check writes
// none (the signal comes once it holds its input, which it walks for about a
// second).
TEST_F(TagDataEndToEnd, InterruptedCheckSaysNothingOfAnOutput) {
  ASSERT_EQ(RunTagData({"gen", "--size", "1G", "-o", "big.bin"}).ExitCode, 0);
  const std::string big = (folder_ / "big.bin").string();
  TRunOptions options;
  options.Signal = SIGINT;
  options.SignalAfterMs = 20000;
  options.SignalWhen = [&](int pid) { return HoldsFile(pid, big); };
  const TProcessResult result = RunTagData({"check", "big.bin"}, options);
  EXPECT_EQ(result.ExitCode, 130) << result.Err;
  EXPECT_EQ(result.Err, "TagData check: interrupted by SIGINT\n");
  EXPECT_EQ(result.Out, "");
}

// A signal once the file is in place but before the counts are all written
// (standard output is a FIFO that is full, so they cannot be): the line
// says so, whatever the moment within that stretch. The FIFO is emptied
// once the signal is sent: ThreadSanitizer's _exit flushes standard output
// first, which would otherwise wait for ever; a plain build has ended by
// then or ends at once, as the signal is already pending.
TEST_F(TagDataEndToEnd, InterruptedWhileTheCountsAreWrittenSaysTheFileIsInPlace) {
  const std::string fifo = (folder_ / "counts").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  while (::write(filler, "x", 1) > 0) {
  }
  TRunOptions options;
  options.StdoutPath = fifo;
  options.Signal = SIGINT;
  options.SignalAfterMs = 20000;
  options.SignalWhen = [&](int) {
    std::error_code error;
    return fs::file_size(folder_ / "data.bin", error) == 1024u;
  };
  options.AfterSignal = [&] {
    char bytes[4096];
    while (::read(reader, bytes, sizeof bytes) > 0) {
    }
  };
  const TProcessResult result = RunTagData({"gen", "--size", "1K"}, options);
  ::close(filler);
  ::close(reader);
  EXPECT_EQ(result.ExitCode, 130) << result.Err;
  const std::vector<std::string> lines = SplitLines(result.Err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "TagData gen: interrupted by SIGINT; data.bin is in place, its counts were not all "
            "printed");
}

}  // namespace
