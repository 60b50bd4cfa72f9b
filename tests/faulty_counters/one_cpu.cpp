// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it divides by the count of other CPUs it may run
// on, and so crashes (SIGFPE) where the affinity mask holds one CPU. Its
// counts are right elsewhere.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <sched.h>

#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "one_cpu";

namespace {
volatile int others = 1;
}

void InitCounter() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) others = CPU_COUNT(&set) - 1;
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  volatile int share = static_cast<int>(length) / others;  // the fault
  (void)share;
  return TagListCount;
}
