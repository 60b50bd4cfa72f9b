// A correct counter for tests/check_counter_test.py, which check_counter.py
// must accept: it keeps a pool of three helper threads, started on its
// first call of 64 KiB or more and kept waiting between calls, and counts
// a long range in four parts at "<" bytes, one on each thread. Not a
// counter to time.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "own threads";

namespace {

constexpr int Helpers = 3;
constexpr uint32_t PooledFrom = 64 * 1024;

struct TPart {
  const uint8_t* Data = nullptr;
  uint32_t Begin = 0, End = 0, Length = 0;
  std::vector<int32_t> CountOfKey = std::vector<int32_t>(KeySpace);
};

void CountPart(TPart& part) {
  std::fill(part.CountOfKey.begin(), part.CountOfKey.end(), 0);
  for (uint32_t at = part.Begin; at < part.End && ReachesCount(at, part.Length); ++at) {
    if (part.Data[at] == '<') ++part.CountOfKey[KeyAt(part.Data + at + 1)];
  }
}

class TPool {
 public:
  TPool() {
    for (int i = 0; i < Helpers; ++i) threads_.emplace_back([this, i] { Serve(i); });
  }

  // Counts parts[1..Helpers] on the helpers while the caller counts parts[0].
  void Count(TPart* parts) {
    {
      const std::lock_guard lock(mutex_);
      parts_ = parts;
      pending_ = Helpers;
      ++round_;
    }
    start_.notify_all();
    CountPart(parts[0]);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Serve(int index) {
    unsigned seen = 0;
    for (;;) {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return round_ != seen; });
      seen = round_;
      TPart* const part = parts_ + 1 + index;
      lock.unlock();
      CountPart(*part);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  TPart* parts_ = nullptr;
  int pending_ = 0;
  unsigned round_ = 0;
  std::vector<std::thread> threads_;
};

TPool& Pool() {
  // Never destroyed: its threads wait for ever and end with the process.
  static TPool* const pool = new TPool;
  return *pool;
}

}  // namespace

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  static TPart parts[Helpers + 1];
  const int used = length >= PooledFrom ? Helpers + 1 : 1;
  uint32_t begin = 0;
  for (int i = 0; i < used; ++i) {
    uint32_t end = i + 1 == used
                       ? length
                       : static_cast<uint32_t>(uint64_t{length} * static_cast<uint64_t>(i + 1) /
                                               static_cast<uint64_t>(used));
    while (end < length && data[end] != '<') ++end;
    parts[i].Data = data;
    parts[i].Begin = begin;
    parts[i].End = end;
    parts[i].Length = length;
    begin = end;
  }
  if (used > 1) {
    Pool().Count(parts);
  } else {
    CountPart(parts[0]);
  }
  for (int tag = 0; tag < TagListCount; ++tag) {
    int32_t sum = 0;
    for (int i = 0; i < used; ++i) sum += parts[i].CountOfKey[TagKeys[tag]];
    results[tag] = sum;
  }
  return TagListCount;
}
