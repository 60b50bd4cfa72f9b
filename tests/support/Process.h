// Test support: runs a program in a folder and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct TProcessResult {
  int ExitCode;  // 128 + signal number when a signal ended it
  std::string Out;
  std::string Err;
};

// Runs command (argv[0] looked up on PATH) in folder with no standard input.
// Standard output goes to stdoutPath when one is given, else it is captured.
TProcessResult RunProcess(const std::vector<std::string>& command, const std::string& folder,
                          const std::string& stdoutPath = "");

// The words of a command line held in an environment variable, or fallback.
std::vector<std::string> CommandFromEnvironment(const char* variable, const std::string& fallback);

// Lines of text, each without its line end (LF or CR LF).
std::vector<std::string> SplitLines(const std::string& text);
