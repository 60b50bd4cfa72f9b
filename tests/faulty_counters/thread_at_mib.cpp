// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it starts its second thread from 1 MiB on, but joins it
// only above 1 MiB: at exactly 1 MiB the thread is destroyed unjoined
// (std::terminate).
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <thread>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "thread at 1 MiB";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint32_t Threads = 1 << 20;
  std::vector<int32_t> first(KeySpace), second(KeySpace);
  const uint64_t split = PlainSplit(data, length);
  std::thread worker;
  if (length >= Threads) {
    worker = std::thread([&] { PlainWalk(data, split, first.data()); });
  } else {
    PlainWalk(data, split, first.data());
  }
  PlainWalk(data, split, length, length, second.data());
  if (length > Threads) worker.join();  // the fault: >= where it was started
  for (int i = 0; i < TagListCount; ++i) results[i] = first[TagKeys[i]] + second[TagKeys[i]];
  return TagListCount;
}
