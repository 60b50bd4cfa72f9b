// The terminal on POSIX: arguments are UTF-8 (or whatever bytes) already.
#include "../Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::size_t ErrorTerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
