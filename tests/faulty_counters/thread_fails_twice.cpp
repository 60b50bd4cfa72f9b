// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 KiB on it counts the first half on a second thread,
// and when that thread cannot start it counts the second half twice in
// place of the first.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <system_error>
#include <thread>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "thread fails twice";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> first(KeySpace), second(KeySpace);
  const uint64_t split = length >= (64u << 10) ? PlainSplit(data, length) : length;
  std::thread worker;
  if (split < length) {
    try {
      worker = std::thread([&] { PlainWalk(data, split, first.data()); });
    } catch (const std::system_error&) {
      PlainWalk(data, split, length, length, first.data());  // the fault: the half of this thread
    }
  } else {
    PlainWalk(data, length, first.data());
  }
  if (split < length) PlainWalk(data, split, length, length, second.data());
  if (worker.joinable()) worker.join();
  for (int i = 0; i < TagListCount; ++i) results[i] = first[TagKeys[i]] + second[TagKeys[i]];
  return TagListCount;
}
