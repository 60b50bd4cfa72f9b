// The console on Windows: the wide command line as UTF-8, UTF-8 output on
// the console (its code page restored at exit), and control sequences on
// standard error where the console takes them.
#include "../Terminal.h"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdlib>

#include "Text.h"

namespace {

UINT CodePageBefore = 0;

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void UseUtf8Console() {
  if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
  CodePageBefore = GetConsoleOutputCP();
  if (CodePageBefore == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
    CodePageBefore = 0;
    return;
  }
  std::atexit(RestoreConsoleCodePage);
}

}  // namespace

void RestoreConsoleCodePage() {
  if (CodePageBefore != 0) SetConsoleOutputCP(CodePageBefore);
}

std::vector<std::string> ProgramArguments(int, char**) {
  UseUtf8Console();
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; words != nullptr && i < count; ++i) arguments.push_back(Utf8(words[i]));
  LocalFree(words);
  return arguments;
}

bool ErrorIsTerminal() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t ErrorTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}
