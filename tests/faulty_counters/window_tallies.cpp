// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it tallies each 384 KiB window in 16 bits before it
// adds the window's tallies to its counts: more than 65,535 records of one
// tag in a window (dense <p> records) wrap.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "window tallies";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint64_t Window = 384 << 10;
  std::vector<uint16_t> tallies(KeySpace);  // the fault: 16 bits a window
  std::vector<int32_t> counts(KeySpace);
  for (uint64_t at = 0, end = 0; at < length && ReachesCount(at, length);) {
    end += Window;
    at = PlainWalk(data, at, end, length, tallies.data());
    for (const uint16_t key : TagKeys) {
      counts[key] += tallies[key];
      tallies[key] = 0;
    }
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
