// Line output on POSIX file descriptors 1 and 2, without stdio buffering, so
// that every line is checked when it is written.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../Console.h"
#include "../Errors.h"
#include "../Format.h"
#include "../Predefines.h"

namespace plat {

// Writes the whole line; 0 on success, otherwise the errno of the failure.
static int WriteWholeLine(int fd, const std::string& text) {
  const std::string line = text + LineEnd;
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

void WriteLine(const std::string& text) {
  const int error = WriteWholeLine(STDOUT_FILENO, text);
  if (error != 0) {
    RaiseError(ErrorKind::InputOutput,
               Format("Cannot write to standard output: %s", std::strerror(error)));
  }
}

bool TryWriteLine(const std::string& text) { return WriteWholeLine(STDOUT_FILENO, text) == 0; }

bool TryWriteErrorLine(const std::string& text) { return WriteWholeLine(STDERR_FILENO, text) == 0; }

}  // namespace plat
