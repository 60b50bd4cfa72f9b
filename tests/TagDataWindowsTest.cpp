// The Windows TagData under Wine against the Linux one, as a host program
// that the Windows builds' tests run (TAGDATA_WINDOWS: the command that runs
// TagData.exe; TAGDATA_HOLDER: HoldFile.exe under Wine; TAGDATA_REFERENCE:
// the Linux TagData). Same bytes, counts, messages and statuses; outputs it
// must not replace, device names, the running program; temporaries of dead
// runs; paths beyond ASCII and long names; Unix symbolic links as Wine
// shows them; interrupts, of which Wine delivers SIGINT to the program's
// console control handler as Ctrl-C and the others to no handler.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class TagDataWindows : public testing::Test {
 protected:
  void SetUp() override {
    windows_ = CommandFromEnvironment("TAGDATA_WINDOWS", "");
    if (windows_.empty()) GTEST_SKIP() << "TAGDATA_WINDOWS names no Windows TagData";
    char folder[] = "/tmp/tagdata-wine-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  TProcessResult RunWindows(const std::vector<std::string>& args, const fs::path& folder,
                            const TRunOptions& options = {}) {
    std::vector<std::string> command = windows_;
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, folder.string(), options);
  }
  TProcessResult RunLinux(const std::vector<std::string>& args, const fs::path& folder) {
    std::vector<std::string> command = CommandFromEnvironment("TAGDATA_REFERENCE", TAGDATA_PATH);
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, folder.string());
  }
  // TagData.exe run by HoldFile.exe while it holds `held` without sharing.
  TProcessResult RunWindowsHolding(const std::string& held, const std::vector<std::string>& args) {
    std::vector<std::string> command = CommandFromEnvironment("TAGDATA_HOLDER", "");
    command.push_back(held);
    command.push_back("Z:" + windows_.back());
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, folder_.string());
  }

  // The same run on both, each in a folder of its own: same status, lines
  // and files.
  void ExpectSameRun(const std::vector<std::string>& args) {
    const fs::path windowsFolder = folder_ / "windows";
    const fs::path linuxFolder = folder_ / "linux";
    fs::create_directories(windowsFolder);
    fs::create_directories(linuxFolder);
    const TProcessResult windows = RunWindows(args, windowsFolder);
    const TProcessResult linux = RunLinux(args, linuxFolder);
    EXPECT_EQ(windows.ExitCode, linux.ExitCode) << windows.Err;
    EXPECT_EQ(SplitLines(windows.Out), SplitLines(linux.Out));
    EXPECT_EQ(SplitLines(windows.Err), SplitLines(linux.Err));
    EXPECT_EQ(Names(windowsFolder), Names(linuxFolder));
    for (const std::string& name : Names(linuxFolder)) {
      EXPECT_TRUE(Bytes(windowsFolder / name) == Bytes(linuxFolder / name)) << name;
    }
  }

  std::vector<std::string> windows_;
  fs::path folder_;
};

TEST_F(TagDataWindows, GenWritesTheLinuxBytesAndCheckGivesItsCounts) {
  const std::vector<std::vector<std::string>> optionSets = {
      {"--size", "1M", "--seed", "3"},
      {"--size", "300K", "--seed", "7", "--mix", "html", "--closing", "0.4", "--ends", "random"},
      {"--size", "4099", "--closing", "1", "--no-final-end"},
      {"--size", "0"},
      {"--size", "64K", "--seed", "18446744073709551615", "--closing", "0"},
      {"--size", "4"},             // no records fill it: refused
      {"--size", "4G"},            // too large without --force
      {"--size", "1M", "--bogus"}  // a usage error
  };
  for (std::vector<std::string> options : optionSets) {
    SCOPED_TRACE(testing::PrintToString(options));
    options.insert(options.begin(), "gen");
    options.insert(options.end(), {"-o", "data.bin"});
    ExpectSameRun(options);
    if (fs::exists(folder_ / "linux" / "data.bin")) ExpectSameRun({"check", "data.bin"});
    fs::remove_all(folder_ / "windows");
    fs::remove_all(folder_ / "linux");
  }
}

// Windows maps 64 MiB of the file at a time: faults after the first window
// and near its end are found and named as on Linux.
TEST_F(TagDataWindows, CheckGivesTheLinuxResultOnFilesLargerThanItsWindow) {
  ASSERT_EQ(RunLinux({"gen", "--size", "80M", "--seed", "5", "-o", "large.bin"}, folder_).ExitCode,
            0);
  const std::string large = Bytes(folder_ / "large.bin");
  const std::size_t window = 64u << 20;
  struct TCase {
    const char* Name;
    std::size_t At;  // the byte replaced by 'x', or none
    std::size_t Keep;
  };
  const TCase cases[] = {{"well-formed", std::string::npos, large.size()},
                         {"fault in the second window", window + 1000, large.size()},
                         {"fault just before the first window's end", window - 70, large.size()},
                         {"cut short", std::string::npos, large.size() - 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = large.substr(0, c.Keep);
    if (c.At != std::string::npos) bytes[bytes.find('<', c.At)] = 'x';
    std::ofstream(folder_ / "data.bin", std::ios::binary) << bytes;
    const TProcessResult windows = RunWindows({"check", "data.bin"}, folder_);
    const TProcessResult linux = RunLinux({"check", "data.bin"}, folder_);
    EXPECT_EQ(windows.ExitCode, linux.ExitCode) << windows.Err;
    EXPECT_EQ(SplitLines(windows.Out), SplitLines(linux.Out));
    EXPECT_EQ(SplitLines(windows.Err), SplitLines(linux.Err));
  }
}

TEST_F(TagDataWindows, OutputsItMustNotReplaceAreRefusedAndLeftAlone) {
  fs::create_directories(folder_ / "folder");
  std::ofstream(folder_ / "readonly.bin") << "old";
  chmod((folder_ / "readonly.bin").c_str(), 0444);
  std::ofstream(folder_ / "held.bin") << "old";
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  struct TCase {
    const char* Output;
    const char* Why;
    bool Held;
  };
  const TCase cases[] = {{"folder", "a folder", false},
                         {"NUL", "a device", false},
                         {"CON", "a device", false},
                         {"COM1", "a device", false},
                         {"nul.txt", "a device", false},
                         {"NUL:", "a device", false},
                         {"CON:", "a device", false},
                         {"COM1:", "a device", false},
                         {"LPT1:", "a device", false},
                         {"AUX:", "a device", false},
                         {"COM\u00B9", "a device", false},
                         {"lpt\u00B3.txt", "a device", false},
                         {"fifo", "not a regular file", false},
                         {"held.bin:stream", "a name with \":\"", false},
                         {"readonly.bin", "a read-only file", false},
                         {"held.bin", "in use by another program", true}};
  const std::set<std::string> before = Names(folder_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    const std::vector<std::string> args = {"gen", "--size", "1K", "-o", c.Output};
    const TProcessResult run =
        c.Held ? RunWindowsHolding(c.Output, args) : RunWindows(args, folder_);
    EXPECT_EQ(run.ExitCode, 2);
    const std::vector<std::string> lines = SplitLines(run.Err);
    ASSERT_EQ(lines.size(), 1u) << run.Err;
    EXPECT_EQ(lines[0].rfind(std::string("TagData gen: -o ") + c.Output + ": " + c.Why, 0), 0u)
        << lines[0];
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Names(folder_), before);
  }
  EXPECT_EQ(Bytes(folder_ / "readonly.bin"), "old");
  EXPECT_EQ(Bytes(folder_ / "held.bin"), "old");
  EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
}

// The running program holds its own file as TagBench.exe holds data.bin:
// refused before anything is written.
TEST_F(TagDataWindows, TheRunningProgramIsNotReplaced) {
  const fs::path copy = folder_ / "TagData.exe";
  fs::copy_file(windows_.back(), copy);
  const std::string before = Bytes(copy);
  std::vector<std::string> command = windows_;
  command.back() = copy.string();
  command.insert(command.end(), {"gen", "--size", "1M", "-o", "TagData.exe"});
  const TProcessResult run = RunProcess(command, folder_.string());
  EXPECT_EQ(run.ExitCode, 2) << run.Err;
  EXPECT_EQ(SplitLines(run.Err),
            std::vector<std::string>{
                "TagData gen: -o TagData.exe: in use by another program; it was left as it was"});
  EXPECT_TRUE(Bytes(copy) == before);
  EXPECT_EQ(Names(folder_), std::set<std::string>{"TagData.exe"});
}

// Device names and things that are no file are not read as inputs: one
// line in words, status 1, as check of a FIFO on Linux.
TEST_F(TagDataWindows, CheckRefusesDevicesInWords) {
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  for (const std::string name : {"CON", "NUL:", "COM1", "com\u00B2.bin", "fifo"}) {
    SCOPED_TRACE(name);
    const TProcessResult run = RunWindows({"check", name}, folder_);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(SplitLines(run.Err),
              std::vector<std::string>{"TagData check: " + name + ": not a regular file"});
  }
}

// What a user types for help, and arguments that are wrong: as on Linux.
TEST_F(TagDataWindows, HelpAndArgumentErrorsAsOnLinux) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/?"}, {"-?"}, {"gen", "/?"}, {"check", ""}, {"--version", "extra"}, {"--version"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    ExpectSameRun(args);
    fs::remove_all(folder_ / "windows");
    fs::remove_all(folder_ / "linux");
  }
}

// A temporary left by a dead run is removed by the next run for the same
// output, whatever PID its name holds (a fresh Wine session gives the same
// small numbers again); one that a live program holds is kept.
TEST_F(TagDataWindows, LeftTemporariesOfDeadRunsAreRemoved) {
  std::ofstream(folder_ / "data.bin") << "old";
  std::ofstream(folder_ / ".data.bin.tagdata-1-1") << "held";
  for (int pid = 4; pid <= 1024; pid += 4)
    std::ofstream(folder_ / (".data.bin.tagdata-" + std::to_string(pid) + "-7")) << "left";
  const TProcessResult run =
      RunWindowsHolding(".data.bin.tagdata-1-1", {"gen", "--size", "1K", "-o", "data.bin"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(Names(folder_), (std::set<std::string>{".data.bin.tagdata-1-1", "data.bin"}));
  EXPECT_EQ(fs::file_size(folder_ / "data.bin"), 1024u);
}

// A name of 255 characters, the most one name may have: written new and
// replaced, with a temporary of a name short enough beside it.
TEST_F(TagDataWindows, OutputOfTheLongestNameIsWrittenAndReplaced) {
  const std::string name = std::string(251, 'n') + ".bin";
  ExpectSameRun({"gen", "--size", "1K", "-o", name});
  std::ofstream(folder_ / "windows" / name) << "old";
  std::ofstream(folder_ / "linux" / name) << "old";
  ExpectSameRun({"gen", "--size", "2K", "-o", name});
}

// Wine shows a Unix symbolic link to a Windows program as the file it leads
// to, or as nothing when it dangles: -o replaces the link itself, as the
// manual says (doc/windows-and-packages.md), and never writes into the file
// it led to.
TEST_F(TagDataWindows, UnixSymbolicLinksAreReplacedUnderWine) {
  std::ofstream(folder_ / "real.bin") << "old";
  fs::create_symlink("real.bin", folder_ / "link.bin");
  fs::create_symlink("gone.bin", folder_ / "dangling.bin");
  for (const char* output : {"link.bin", "dangling.bin"}) {
    SCOPED_TRACE(output);
    const TProcessResult run = RunWindows({"gen", "--size", "1K", "-o", output}, folder_);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_FALSE(fs::is_symlink(folder_ / output));
    EXPECT_EQ(fs::file_size(folder_ / output), 1024u);
  }
  EXPECT_EQ(Bytes(folder_ / "real.bin"), "old");
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"dangling.bin", "link.bin", "real.bin"}));
}

TEST_F(TagDataWindows, PathsBeyondAsciiAreWrittenAndReadAsOnLinux) {
  fs::create_directories(folder_ / "windows" / "složka ñ");
  fs::create_directories(folder_ / "linux" / "složka ñ");
  const std::string output = "složka ñ/Žluťoučký kůň €.bin";
  const std::vector<std::string> gen = {"gen", "--size", "10K", "-o", output};
  const TProcessResult windows = RunWindows(gen, folder_ / "windows");
  const TProcessResult linux = RunLinux(gen, folder_ / "linux");
  ASSERT_EQ(windows.ExitCode, 0) << windows.Err;
  EXPECT_EQ(SplitLines(windows.Err), SplitLines(linux.Err));
  EXPECT_TRUE(Bytes(folder_ / "windows" / output) == Bytes(folder_ / "linux" / output));
  EXPECT_EQ(Names(folder_ / "windows" / "složka ñ"), std::set<std::string>{"Žluťoučký kůň €.bin"});

  const TProcessResult checked = RunWindows({"check", output}, folder_ / "windows");
  const TProcessResult reference = RunLinux({"check", output}, folder_ / "windows");
  EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
  EXPECT_EQ(SplitLines(checked.Out), SplitLines(reference.Out));
  EXPECT_EQ(SplitLines(checked.Err), SplitLines(reference.Err));
}

// Beyond the 260 characters of a plain Windows path, new and replaced.
// Wine itself has no such limit, so this shows that nothing in TagData cuts
// a long path, not that the "\\?\" form is used.
TEST_F(TagDataWindows, LongPathsAreWrittenAndRead) {
  const fs::path folder = folder_ / std::string(120, 'a') / std::string(120, 'b');
  fs::create_directories(folder);
  const std::string output = "Z:" + (folder / (std::string(40, 'c') + ".bin")).string();
  ASSERT_GT(output.size(), 300u);
  ASSERT_EQ(
      RunLinux({"gen", "--size", "3K", "--seed", "9", "-o", "reference.bin"}, folder_).ExitCode, 0);
  for (const char* size : {"1K", "3K"}) {
    const TProcessResult run =
        RunWindows({"gen", "--size", size, "--seed", "9", "-o", output}, folder_);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
  }
  EXPECT_TRUE(Bytes(output.substr(2)) == Bytes(folder_ / "reference.bin"));
  EXPECT_EQ(Names(folder).size(), 1u);
  EXPECT_EQ(RunWindows({"check", output}, folder_).ExitCode, 0);
}

// SIGINT reaches the console control handler as Ctrl-C: the line, 130.
// Wine hands SIGHUP, SIGTERM and SIGKILL to no handler of the program: they
// end it at once, without the line, and the system removes the temporary,
// which is deleted when it is closed.
TEST_F(TagDataWindows, InterruptedGenLeavesThePreviousFileAndNoTemporary) {
  struct TCase {
    int Signal;
    bool Previous;
  };
  for (const TCase c : {TCase{SIGINT, true}, TCase{SIGINT, false}, TCase{SIGHUP, true},
                        TCase{SIGTERM, true}, TCase{SIGKILL, false}}) {
    const bool previous = c.Previous;
    SCOPED_TRACE(std::to_string(c.Signal) + (previous ? ", replacing a file" : ", a new file"));
    const fs::path folder = folder_ / (std::to_string(c.Signal) + (previous ? "replacing" : "new"));
    fs::create_directories(folder);
    if (previous) std::ofstream(folder / "data.bin") << "previous";
    // Signalled once the temporary holds bytes: Wine has started and the
    // handler is in place however slow the machine (a fixed delay raced
    // Wine's start on a busy one).
    TRunOptions options;
    options.Signal = c.Signal;
    options.SignalAfterMs = 120000;
    options.SignalWhen = [&](int pid) { return WritesTemporaryIn(pid, folder.string()); };
    const TProcessResult run =
        RunWindows({"gen", "--size", "16G", "--force", "-o", "data.bin"}, folder, options);
    EXPECT_EQ(run.ExitCode, 128 + c.Signal) << run.Err;
    if (c.Signal == SIGINT) {
      EXPECT_EQ(
          SplitLines(run.Err),
          std::vector<std::string>{std::string("TagData gen: interrupted by SIGINT; data.bin ") +
                                   (previous ? "was left as it was" : "was not written")});
    }
    // The temporary goes when its handle closes, which wineserver does just
    // after the process ended.
    const std::set<std::string> expected =
        previous ? std::set<std::string>{"data.bin"} : std::set<std::string>{};
    for (int wait = 0; wait < 50 && Names(folder) != expected; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Names(folder), expected);
    if (previous) {
      EXPECT_EQ(Bytes(folder / "data.bin"), "previous");
    }
  }
}

}  // namespace
