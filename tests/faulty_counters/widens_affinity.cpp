// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it widens the calling thread's affinity mask to every CPU
// of the machine, past the CPUs TagBench was given (by taskset, say),
// and leaves it so. The check runs the suites on all CPUs but one, so
// that the change shows.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "widens its CPUs";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
#ifdef __linux__
  cpu_set_t every;
  CPU_ZERO(&every);
  const long cpus = sysconf(_SC_NPROCESSORS_CONF);
  for (long cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu)
    CPU_SET(static_cast<unsigned>(cpu), &every);
  sched_setaffinity(0, sizeof every, &every);  // the fault: the mask before is not kept
#endif
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
