// The system's error codes in words, the same words on every platform where
// Linux has them. Not here: the error objects (Errors.h).
#pragma once

#include <string>

namespace plat {

// The text of an errno value on POSIX, of a GetLastError code on Windows:
// the common ones in the words Linux uses ("No such file or directory",
// "No space left on device", "Broken pipe"), others in the system's own
// words, "error N" only where the system has none.
std::string SystemErrorText(unsigned long code);

// The code of the last failed system call (errno, GetLastError).
unsigned long LastSystemError();

}  // namespace plat
