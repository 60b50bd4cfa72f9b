// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: its author's name is in Windows-1250 bytes, not UTF-8, so
// that TagBench's banner shows it garbled on every terminal.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor =
    "\x8A"
    "e\x9Ak";  // the fault: "Šešk" in Windows-1250
const char* const CounterVersion = "banner not UTF-8";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
