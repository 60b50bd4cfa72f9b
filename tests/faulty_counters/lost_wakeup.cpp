// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 KiB on a second thread counts the first sixteenth
// (it starts late, so it is given less) and signals when done, but the
// caller, counting the rest, waits for that signal without looking at
// whether it came already: a wake-up sent before it waits is lost, and it
// waits its 100 ms time-out. The counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "lost wake-up";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> first(KeySpace), rest(KeySpace);
  uint64_t split = length / 16;
  while (split < length && data[split] != '<') ++split;
  std::mutex lock;
  std::condition_variable done;
  std::thread worker;
  if (length >= (64u << 10)) {
    try {
      worker = std::thread([&] {
        PlainWalk(data, 0, split, length, first.data());
        done.notify_one();
      });
    } catch (const std::system_error&) {
    }
  }
  if (!worker.joinable()) PlainWalk(data, 0, split, length, first.data());
  PlainWalk(data, split, length, length, rest.data());
  if (worker.joinable()) {
    {
      std::unique_lock<std::mutex> waiting(lock);
      done.wait_for(waiting, std::chrono::milliseconds(100));  // the fault: no predicate
    }
    worker.join();
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = first[TagKeys[i]] + rest[TagKeys[i]];
  return TagListCount;
}
