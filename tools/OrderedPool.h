// The ordered worker pool: items are produced on several threads and handed
// to the caller in their order, while the results waiting for the caller
// stay bounded in number and in bytes. Not here: what a worker produces (the
// HTML import's documents, HtmlImport.cpp).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ordered_pool {

// Workers run ahead of the caller (past a large item that one of them is
// still producing) while the results waiting for the caller stay below
// WaitingBytes, so memory never holds the whole run.
template <class TResult>
class TOrderedResults {
 public:
  static constexpr std::size_t Window = 4096;              // items
  static constexpr std::size_t WaitingBytes = 256u << 20;  // of results

  TOrderedResults(std::size_t count, std::function<std::size_t(const TResult&)> bytesOf)
      : count_(count), bytesOf_(std::move(bytesOf)) {}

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
  void Fill(std::size_t index, TResult&& result) {
    std::lock_guard lock(mutex_);
    waiting_ += bytesOf_(result);
    slots_[index - taken_] = std::move(result);
    changed_.notify_all();
  }
  // No index is handed out any more; those under way still finish.
  void Stop() {
    std::lock_guard lock(mutex_);
    count_ = std::min(count_, next_);
    changed_.notify_all();
  }
  TResult Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slots_.empty() && slots_.front().has_value(); });
    TResult result = std::move(*slots_.front());
    slots_.pop_front();
    waiting_ -= bytesOf_(result);
    ++taken_;
    changed_.notify_all();
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<TResult>> slots_;  // indexes taken_ .. next_ - 1
  std::size_t count_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t waiting_ = 0;  // bytes of results filled but not taken
  std::function<std::size_t(const TResult&)> bytesOf_;
};

}  // namespace ordered_pool

// Runs produce(i) for every i below count on up to `threads` threads and
// hands each result to take(i, result) on the calling thread, in order of
// i; bytesOf(result) is what a result waiting for the caller holds. When
// take raises, no further i is started, those under way finish, and the
// exception goes on to the caller.
template <class TResult>
void RunInOrder(std::size_t count, unsigned threads,
                const std::function<TResult(std::size_t index)>& produce,
                const std::function<void(std::size_t index, TResult&& result)>& take,
                std::function<std::size_t(const TResult&)> bytesOf) {
  ordered_pool::TOrderedResults<TResult> results(count, std::move(bytesOf));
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
