// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 bytes on it counts the two halves on two threads,
// both incrementing one shared table without synchronization (a data race,
// which ThreadSanitizer reports; the counts are often right all the same).
// Not a counter to time.
#include <thread>
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "race";

void InitCounter() {}

static void Walk(const uint8_t* data, uint32_t length, std::vector<int32_t>& counts) {
  for (uint64_t at = 0; ReachesCount(at, length);) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    at += advance == 0 ? 1 : static_cast<uint64_t>(advance) + closing;
    counts[key] += advance != 0 && !closing;
  }
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);  // the fault: both threads count into it
  if (length < 64) {
    Walk(data, length, counts);
  } else {
    uint32_t split = length / 2;
    while (split < length && data[split] != '<') ++split;
    std::thread worker([&] { Walk(data, split, counts); });
    Walk(data + split, length - split, counts);
    worker.join();
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i]];
  return TagListCount;
}
