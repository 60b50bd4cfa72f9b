// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it writes its progress to /dev/tty, the terminal of
// whoever started TagBench, whatever its output goes to. Its counts are
// right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "tty_progress";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  if (std::FILE* tty = std::fopen("/dev/tty", "w")) {  // the fault
    std::fprintf(tty, "counting %u bytes\n", length);
    std::fclose(tty);
  }
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
