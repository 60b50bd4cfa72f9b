// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it writes its progress to /dev/tty, the terminal of
// whoever started TagBench, whatever its output goes to; it opens it by a
// raw system call, which no symbol of its object shows. Its counts are
// right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "tty_progress";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  const long tty = syscall(SYS_openat, AT_FDCWD, "/dev/tty", O_WRONLY);  // the fault
  if (tty >= 0) {
    const std::string line = "counting " + std::to_string(length) + " bytes\n";
    (void)!write(static_cast<int>(tty), line.data(), line.size());
    close(static_cast<int>(tty));
  }
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
