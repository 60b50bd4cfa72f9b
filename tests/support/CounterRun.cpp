// The counter suite's calls and fault reports. The contract: CounterRun.h.
#include "CounterRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "Counter.h"
#include "PlainRecords.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TB_SANITIZED 1
#endif
#endif
#ifdef TB_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

void WriteLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Watches the call under way from a thread of its own, which wakes once a
// second: the calls themselves only take a lock, so that the many small
// ones stay cheap. A call hangs when the process has spent the limit in
// processor time on it (so that a slow counter on a busy machine is not
// taken for a hung one), or has waited WaitingLimits times the limit in
// real time (a counter that blocks uses no processor time).
class TWatchdog {
 public:
  void Start(int limitSeconds) {
    limit_ = limitSeconds;
    thread_ = std::thread([this] { Watch(); });
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Enter(const TDescribe& describe) {
    const std::lock_guard lock(mutex_);
    current_ = &describe;
    started_ = std::chrono::steady_clock::now();
    processorStarted_ = std::clock();
  }

  void Leave() {
    const std::lock_guard lock(mutex_);
    current_ = nullptr;
  }

  // The case of the call under way, for a crash or a sanitizer's report,
  // which may come while the lock is held: then it is not waited for.
  std::string CaseNow() {
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return "a call of the counter";
    return current_ != nullptr ? (*current_)() : "no call of the counter";
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      if (current_ == nullptr || stopping_) continue;
      const double processorSeconds =
          static_cast<double>(std::clock() - processorStarted_) / CLOCKS_PER_SEC;
      const bool waitedTooLong = std::chrono::steady_clock::now() - started_ >=
                                 std::chrono::seconds(WaitingLimits * limit_);
      if (processorSeconds < limit_ && !waitedTooLong) continue;
      WriteLine("fault: does not end within " + std::to_string(limit_) + " s on " + (*current_)());
      std::_Exit(HangStatus);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  const TDescribe* current_ = nullptr;
  static constexpr int WaitingLimits = 10;
  std::chrono::steady_clock::time_point started_;
  std::clock_t processorStarted_ = 0;
  int limit_ = 30;
  std::thread thread_;
};

TWatchdog watchdog;

// The first failure of the run as one fault line: its message's first line
// after the "Failed" that ADD_FAILURE puts before the text it was given.
class TFaultLine : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed() || reported_) return;
    reported_ = true;
    std::string message = result.message();
    if (message.rfind("Failed\n", 0) == 0) message.erase(0, 7);
    WriteLine("fault: " + message.substr(0, message.find('\n')));
  }

  bool reported_ = false;
};

#ifdef TB_SANITIZED
// The sanitizer has written its report; this names the case it came in.
void OnSanitizerDeath() { WriteLine("fault: sanitizer report in " + watchdog.CaseNow()); }

void ReportCrashes() { __sanitizer_set_death_callback(OnSanitizerDeath); }
#else
const char* SignalName(int number) {
  switch (number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "SIGABRT";
  }
}

// Not async-signal-safe, and need not be: the process ends right after.
void OnCrash(int number) {
  WriteLine(std::string("fault: crashed (") + SignalName(number) + ") in " + watchdog.CaseNow());
  std::signal(number, SIG_DFL);
  std::raise(number);
}

void ReportCrashes() {
  for (const int number : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) std::signal(number, OnCrash);
}
#endif

TDescribe WithPlacement(const TDescribe& describe, TPlacement placement) {
  return [&describe, placement] {
    std::string text = describe();
    if (placement.Shift != 0) text += ", shift " + std::to_string(placement.Shift);
    if (placement.Guarded) text += ", guard records after it";
    return text;
  };
}

}  // namespace

int CallTimeLimit() {
  const char* text = std::getenv("TAGBENCH_COUNTER_TIME_LIMIT");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 && seconds < 100000 ? static_cast<int>(seconds) : 30;
}

TTagCounts CountWatched(const TDescribe& describe, const uint8_t* data, uint32_t length) {
  TTagCounts results;
  results.fill(-1);
  watchdog.Enter(describe);
  const int32_t returned = CountTags(data, length, results.data());
  watchdog.Leave();
  if (returned != TagListCount) {
    ADD_FAILURE() << describe() << ": CountTags returned " << returned << ", not " << TagListCount;
  }
  return results;
}

TTagCounts CountPlaced(const TDescribe& describe, std::string_view bytes, TPlacement placement) {
  static constexpr std::string_view guard = "<p>\r\n<body>\r\n<div>\r\n";
  const std::size_t padding = placement.Guarded ? 64 : 0;
  // A range of 0 bytes ending its block is a block of 0 bytes.
  const auto block = std::make_unique<uint8_t[]>(placement.Shift + bytes.size() + padding);
  uint8_t* const range = block.get() + placement.Shift;
  if (!bytes.empty()) std::memcpy(range, bytes.data(), bytes.size());
  for (std::size_t i = 0; i < padding; ++i)
    range[bytes.size() + i] = static_cast<uint8_t>(guard[i % guard.size()]);
  return CountWatched(WithPlacement(describe, placement), range,
                      static_cast<uint32_t>(bytes.size()));
}

bool SameCounts(const TDescribe& describe, const TTagCounts& counted, const TTagCounts& reference) {
  for (std::size_t i = 0; i < counted.size(); ++i) {
    if (counted[i] == reference[i]) continue;
    ADD_FAILURE() << describe() << ": " << TagList[i] << " counted " << counted[i] << ", reference "
                  << reference[i];
    return false;
  }
  return true;
}

bool CountsMatch(const TDescribe& describe, std::string_view bytes, const TTagCounts& reference,
                 std::size_t shift) {
  for (const bool guarded : {false, true}) {
    const TPlacement placement{shift, guarded};
    const TTagCounts counted = CountPlaced(describe, bytes, placement);
    if (!SameCounts(WithPlacement(describe, placement), counted, reference)) return false;
  }
  return true;
}

bool CountsMatchReference(const TDescribe& describe, std::string_view bytes, std::size_t shift) {
  return CountsMatch(describe, bytes, ModelCounts(bytes), shift);
}

void CountUnchecked(const TDescribe& describe, std::string_view bytes, std::size_t shift) {
  CountPlaced(describe, bytes, {shift, false});
}

void StartFaultReporting() {
  testing::UnitTest::GetInstance()->listeners().Append(new TFaultLine);
  ReportCrashes();
  watchdog.Start(CallTimeLimit());
}

void InitCounterWatched() {
  const TDescribe describe = [] { return std::string("InitCounter"); };
  watchdog.Enter(describe);
  InitCounter();
  watchdog.Leave();
}

void StopFaultReporting() { watchdog.Stop(); }
