// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 bytes on it counts the two halves on two threads,
// but its first half ends at the middle, not at the record the second half
// starts with, so a record whose "<" lies just before the middle is lost.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <thread>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "split loses";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> first(KeySpace), second(KeySpace);
  if (length < 64) {
    PlainWalk(data, length, first.data());
  } else {
    const uint32_t middle = length / 2;
    uint32_t start = middle;  // the first "<" from the middle on
    while (start < length && data[start] != '<') ++start;
    std::thread worker([&] { PlainWalk(data, middle, first.data()); });  // the fault: up to start
    PlainWalk(data, start, length, length, second.data());
    worker.join();
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = first[TagKeys[i]] + second[TagKeys[i]];
  return TagListCount;
}
