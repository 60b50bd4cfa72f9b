// Line output with WriteFile on the standard handles, checked per line.
#include <windows.h>

#include "../Console.h"
#include "../Errors.h"
#include "../Format.h"
#include "../Predefines.h"
#include "../SystemError.h"

namespace plat {

// Writes the whole line; 0 on success, otherwise the Windows error code.
static DWORD WriteWholeLine(DWORD whichHandle, const std::string& text) {
  const HANDLE handle = GetStdHandle(whichHandle);
  // GetStdHandle gives null, not INVALID_HANDLE_VALUE, when the process has no such standard
  // handle.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;
  const std::string line = text + LineEnd;
  const char* next = line.data();
  DWORD left = static_cast<DWORD>(line.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, next, left, &written, nullptr)) return GetLastError();
    // A successful write of zero bytes would leave left unchanged and repeat the loop forever, so
    // it counts as a failure.
    if (written == 0) return ERROR_WRITE_FAULT;
    // After a partial write the loop resumes behind it: "done" plus "\r\n" is 6 bytes, so 4
    // written leave 2.
    next += written;
    left -= written;
  }
  return 0;
}

void WriteLine(const std::string& text) {
  const DWORD error = WriteWholeLine(STD_OUTPUT_HANDLE, text);
  if (error != 0) {
    RaiseError(ErrorKind::InputOutput,
               Format("Cannot write to standard output: %s", SystemErrorText(error).c_str()));
  }
}

// The failure comes back as false and its error code is dropped, where WriteLine raises an
// InputOutput error.
bool TryWriteLine(const std::string& text) { return WriteWholeLine(STD_OUTPUT_HANDLE, text) == 0; }

bool TryWriteErrorLine(const std::string& text) {
  return WriteWholeLine(STD_ERROR_HANDLE, text) == 0;
}

}  // namespace plat
