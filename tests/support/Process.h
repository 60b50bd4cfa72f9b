// Test support: runs a program in a folder and collects what it wrote.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TProcessResult {
  int ExitCode;  // 128 + signal number when a signal ended it
  std::string Out;
  std::string Err;
};

// How the child is started, beyond its folder.
struct TRunOptions {
  std::string StdoutPath;      // standard output goes here; empty: captured
  bool CloseStdout = false;    // start with standard output closed
  int RunAsUser = -1;          // switch to this user and group id (needs root)
  long AddressSpaceLimit = 0;  // RLIMIT_AS in bytes, 0: unchanged
  long ProcessLimit = -1;      // RLIMIT_NPROC, -1: unchanged
  std::vector<std::pair<std::string, std::string>> Environment;  // set in the child
  bool StdoutBrokenPipe = false;            // standard output is a pipe whose reader has gone
  long FileSizeLimit = 0;                   // RLIMIT_FSIZE in bytes, 0: unchanged
  std::vector<int> IgnoredSignals;          // ignored in the child, as nohup does
  int Signal = 0;                           // sent to the child once, if it still runs:
  int SignalAfterMs = 0;                    // after this long,
  std::function<bool(int pid)> SignalWhen;  // or as soon as this holds (polled), if set
  std::function<void()> AfterSignal;        // called once the signal is sent, if set
};

// Runs command (argv[0] looked up on PATH) in folder with no standard input.
TProcessResult RunProcess(const std::vector<std::string>& command, const std::string& folder,
                          const TRunOptions& options = {});

// The words of a command line held in an environment variable, or fallback.
std::vector<std::string> CommandFromEnvironment(const char* variable, const std::string& fallback);

// Whether process pid holds a temporary output file in folder (unnamed, or
// named with a leading "."), with at least one byte written to it.
bool WritesTemporaryIn(int pid, const std::string& folder);

// Whether process pid holds the file at path open.
bool HoldsFile(int pid, const std::string& path);

// Lines of text, each without its line end (LF or CR LF).
std::vector<std::string> SplitLines(const std::string& text);
