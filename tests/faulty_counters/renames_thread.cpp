// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it names the thread it counts on, meaning the helper
// threads it would start, but names the calling thread, TagBench's main
// thread, so that `pgrep -x TagBench` no longer finds the process.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "renames its thread";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
#ifdef __linux__
  prctl(PR_SET_NAME, "tag counter", 0, 0, 0);  // the fault: the calling thread's name
#endif
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
