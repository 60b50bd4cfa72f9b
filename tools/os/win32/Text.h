// What the Win32 implementations share: UTF-8 and the wide API's UTF-16,
// paths as the wide API takes them, Windows errors worded as on Linux, and
// the console's output code page.
#pragma once

#include <windows.h>

#include <string>

// UTF-16 of UTF-8 text, and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);

// A path for the wide file API: absolute, and with the "\\?\" prefix when
// it is longer than the plain form allows.
std::wstring SystemPath(const std::string& path);

// The common errors in the words Linux uses ("No such file or directory",
// "Permission denied", "No space left on device", ...), others as
// "Windows error N".
std::string ErrorText(DWORD error);

// Puts back the console's output code page that ProgramArguments changed
// to UTF-8 (at exit, and before an interrupt ends the program).
void RestoreConsoleCodePage();
