// Test helper for the Windows TagData under Wine: runs a command while a
// file is held open without sharing, as TagBench.exe holds data.bin, and
// exits with the command's status (125 when the helper itself failed).
//   HoldFile FILE COMMAND...
#include <windows.h>

// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr int HelperFailed = 125;

// The words from index first on as one command line, each quoted (the tests
// pass no quotes of their own).
std::wstring CommandLine(LPWSTR* words, int count, int first) {
  std::wstring line;
  for (int i = first; i < count; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    line += words[i];
    line += L'"';
  }
  return line;
}

int Fail(const char* what) {
  std::fprintf(stderr, "HoldFile: %s failed: Windows error %lu\n", what, GetLastError());
  return HelperFailed;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr || count < 3) {
    std::fprintf(stderr, "usage: HoldFile FILE COMMAND...\n");
    return HelperFailed;
  }
  const HANDLE held = CreateFileW(words[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return Fail("holding the file");
  std::wstring line = CommandLine(words, count, 2);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return Fail("starting the command");
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = HelperFailed;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(held);
  return static_cast<int>(status);
}
