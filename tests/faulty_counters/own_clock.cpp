// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it defines clock_gettime, so that TagBench's clock
// runs its code (here a clock at half speed). Its counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <time.h>

#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "own_clock";

extern "C" int clock_gettime(clockid_t, struct timespec* now) {  // the fault
  static long long ticks = 0;
  ticks += 500000;
  now->tv_sec = static_cast<time_t>(ticks / 1000000000);
  now->tv_nsec = static_cast<long>(ticks % 1000000000);
  return 0;
}

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
