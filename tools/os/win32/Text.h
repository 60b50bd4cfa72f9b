// What the Win32 implementations of tools/os share: the platform's wide
// paths, device names and error words, and the console's output code page.
#pragma once

#include <windows.h>

#include <string>

#include "SystemError.h"
#include "WindowsPaths.h"

using plat::NamesDevice;
using plat::SystemPath;
using plat::Utf8;
using plat::Wide;

// A Windows error code in words (SystemError.h).
inline std::string ErrorText(DWORD error) { return plat::SystemErrorText(error); }

// Puts back the console's output code page that ProgramArguments changed
// to UTF-8 (at exit, and before an interrupt ends the program).
void RestoreConsoleCodePage();
