// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 bytes on it counts the two halves on two threads,
// both incrementing one shared table without synchronization (a data race,
// which ThreadSanitizer reports; the counts are often right all the same).
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <system_error>
#include <thread>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "race";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);  // the fault: both threads count into it
  if (length < 64) {
    PlainWalk(data, length, counts.data());
  } else {
    const uint64_t split = PlainSplit(data, length);
    std::thread worker;
    try {
      worker = std::thread([&] { PlainWalk(data, split, counts.data()); });
    } catch (const std::system_error&) {
      PlainWalk(data, split, counts.data());  // no second thread: both halves here
    }
    PlainWalk(data, split, length, length, counts.data());
    if (worker.joinable()) worker.join();
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
