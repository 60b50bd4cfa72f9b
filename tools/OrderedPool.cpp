// The ordered pool: one slot per document under way, filled by a worker and
// emptied by the caller.
#include "OrderedPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Workers run ahead of the caller (past a large document that one of them
// is still parsing) while the records waiting for the caller stay below
// WaitingBytes, so memory never holds the whole import.
class TOrderedResults {
 public:
  static constexpr std::size_t Window = 4096;              // documents
  static constexpr std::size_t WaitingBytes = 256u << 20;  // of records

  explicit TOrderedResults(std::size_t count) : count_(count) {}

  // The next index for a worker, or nothing when all are taken.
  std::optional<std::size_t> Claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return next_ >= count_ || (next_ < taken_ + Window && waiting_ < WaitingBytes);
    });
    if (next_ >= count_) return std::nullopt;
    slots_.emplace_back();
    return next_++;
  }
  void Fill(std::size_t index, THtmlRecords&& result) {
    std::lock_guard lock(mutex_);
    waiting_ += result.Records.size();
    slots_[index - taken_] = std::move(result);
    changed_.notify_all();
  }
  // No index is handed out any more; those under way still finish.
  void Stop() {
    std::lock_guard lock(mutex_);
    count_ = std::min(count_, next_);
    changed_.notify_all();
  }
  THtmlRecords Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slots_.empty() && slots_.front().has_value(); });
    THtmlRecords result = std::move(*slots_.front());
    slots_.pop_front();
    waiting_ -= result.Records.size();
    ++taken_;
    changed_.notify_all();
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<THtmlRecords>> slots_;  // indexes taken_ .. next_ - 1
  std::size_t count_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t waiting_ = 0;  // bytes of records filled but not taken
};

}  // namespace

void RunInOrder(std::size_t count, unsigned threads,
                const std::function<THtmlRecords(std::size_t index)>& produce,
                const std::function<void(std::size_t index, THtmlRecords&& result)>& take) {
  TOrderedResults results(count);
  auto work = [&] {
    while (const std::optional<std::size_t> index = results.Claim())
      results.Fill(*index, produce(*index));
  };
  std::vector<std::thread> workers;
  const std::size_t workerCount =
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  for (std::size_t i = 0; i < workerCount; ++i) workers.emplace_back(work);
  try {
    for (std::size_t i = 0; i < count; ++i) take(i, results.Take());
  } catch (...) {
    results.Stop();  // the caller failed (say, a full disk): no thread is left running
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  for (std::thread& worker : workers) worker.join();
}
