// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: from 64 bytes on it counts the two halves on two threads,
// but from 2 MiB on, a record whose "<" lies exactly at the middle is
// counted by neither half.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <thread>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "split at 2 MiB";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> first(KeySpace), second(KeySpace);
  const uint64_t split = length < 64 ? length : PlainSplit(data, length);
  uint64_t start = split;
  // the fault: the second half starts after the record at the middle
  if (length >= (2u << 20) && split == length / 2)
    start = split + static_cast<uint64_t>(AdvanceTable[KeyAt(data + split + 1)]);
  std::thread worker([&] { PlainWalk(data, split, first.data()); });
  PlainWalk(data, start, length, length, second.data());
  worker.join();
  for (int i = 0; i < TagListCount; ++i) results[i] = first[TagKeys[i]] + second[TagKeys[i]];
  return TagListCount;
}
