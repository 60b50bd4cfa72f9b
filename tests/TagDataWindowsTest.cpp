// The Windows TagData under Wine against the Linux one, as a host program
// that the Windows builds' tests run (TAGDATA_WINDOWS: the command that runs
// TagData.exe; TAGDATA_HOLDER: HoldFile.exe under Wine; TAGDATA_REFERENCE:
// the Linux TagData). Same bytes, counts, messages and statuses; outputs it
// must not replace; paths beyond ASCII; an interrupt, which Wine delivers
// to the program's console control handler as Ctrl-C when the process gets
// SIGINT.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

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

TEST_F(TagDataWindows, InterruptedGenLeavesThePreviousFileAndNoTemporary) {
  for (const bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "replacing a file" : "a new file");
    const fs::path folder = folder_ / (previous ? "replacing" : "new");
    fs::create_directories(folder);
    if (previous) std::ofstream(folder / "data.bin") << "previous";
    // Signalled once the temporary holds bytes: Wine has started and the
    // handler is in place however slow the machine (a fixed delay raced
    // Wine's start on a busy one).
    TRunOptions options;
    options.Signal = SIGINT;
    options.SignalAfterMs = 120000;
    options.SignalWhen = [&](int pid) { return WritesTemporaryIn(pid, folder.string()); };
    const TProcessResult run =
        RunWindows({"gen", "--size", "16G", "--force", "-o", "data.bin"}, folder, options);
    EXPECT_EQ(run.ExitCode, 130) << run.Err;
    EXPECT_EQ(
        SplitLines(run.Err),
        std::vector<std::string>{std::string("TagData gen: interrupted by SIGINT; data.bin ") +
                                 (previous ? "was left as it was" : "was not written")});
    // The handler deletes the open temporary; the file goes when its last
    // handle closes, which wineserver does just after the process ended.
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
