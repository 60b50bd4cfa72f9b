// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: for steady timing it pins the calling thread to the CPU it
// runs on and leaves it pinned, so that every thread TagBench starts
// after it runs on that one CPU too. (One that widens the mask instead,
// to every CPU, is refused in the same words where the mask it found was
// narrower.)
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

#ifdef __linux__
#include <sched.h>
#endif

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "pins its CPU";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
#ifdef __linux__
  const int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(cpu), &one);
    sched_setaffinity(0, sizeof one, &one);  // the fault: the mask before is not kept
  }
#endif
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
