// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 bytes on it counts the two halves on two threads,
// but its first half ends at the middle, not at the record the second half
// starts with, so a record whose "<" lies just before the middle is lost.
// Not a counter to time.
#include <thread>
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "split loses";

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
  std::vector<int32_t> first(KeySpace), second(KeySpace);
  if (length < 64) {
    Walk(data, length, first);
  } else {
    const uint32_t middle = length / 2;
    uint32_t start = middle;  // the first "<" from the middle on
    while (start < length && data[start] != '<') ++start;
    std::thread worker([&] { Walk(data, middle, first); });  // the fault: up to start
    Walk(data + start, length - start, second);
    worker.join();
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = first[TagKeys[i]] + second[TagKeys[i]];
  return TagListCount;
}
