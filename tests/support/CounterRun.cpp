// The counter suite's calls and fault reports. The contract: CounterRun.h.
#include "CounterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Counter.h"
#include "PlainRecords.h"
#include "Records.h"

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
#if defined(__SANITIZE_ADDRESS__)
#define TB_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_ADDRESS_SANITIZED 1
#endif
#endif
#ifdef TB_ADDRESS_SANITIZED
#include <sanitizer/asan_interface.h>
#endif

namespace {

void WriteLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// A call's processor time past which it is too slow: SlowFactor times the
// plain reference's on the same bytes, and at least SlowFloorSeconds.
constexpr double SlowFactor = 50;
constexpr double SlowFloorSeconds = 2;

std::string Milliseconds(double seconds) {
  return std::to_string(static_cast<long long>(seconds * 1000 + 0.5)) + " ms";
}

std::string TooSlow(const std::string& where, double seconds, double reference, bool stopped) {
  return "too slow on " + where + ": " + (stopped ? "stopped after " : "took ") +
         Milliseconds(seconds) + " of processor time, where the plain reference takes about " +
         Milliseconds(reference) + " (the limit: " + std::to_string(static_cast<int>(SlowFactor)) +
         " times that, at least " + std::to_string(static_cast<int>(SlowFloorSeconds)) + " s)";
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

  // slowSeconds: the processor time past which the call is too slow, 0
  // for none (then the limit of a hang holds).
  void Enter(const TDescribe& describe, double slowSeconds, double referenceSeconds) {
    const std::lock_guard lock(mutex_);
    current_ = &describe;
    slow_ = slowSeconds;
    reference_ = referenceSeconds;
    started_ = std::chrono::steady_clock::now();
    processorStarted_ = std::clock();
  }

  // The processor time of the call, in seconds.
  double Leave() {
    const std::lock_guard lock(mutex_);
    current_ = nullptr;
    return ProcessorSeconds();
  }

  double ProcessorSeconds() const {
    return static_cast<double>(std::clock() - processorStarted_) / CLOCKS_PER_SEC;
  }

  // The case of the call under way, for a crash or a sanitizer's report.
  // The watchdog holds the lock only for a moment, but on a busy machine it
  // may be descheduled while it does, so the report waits for it a while;
  // a crash in a thread that holds the lock would wait for ever without
  // the bound.
  std::string CaseNow() {
    const std::unique_lock lock(mutex_, std::chrono::seconds(CaseWaitSeconds));
    if (!lock.owns_lock()) return "a call of the counter";
    return current_ != nullptr ? (*current_)() : "no call of the counter";
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      if (current_ == nullptr || stopping_) continue;
      const double processorSeconds = ProcessorSeconds();
      const double waitLimit = WaitingLimits * std::max(static_cast<double>(limit_), slow_);
      const bool waitedTooLong =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >=
          waitLimit;
      if (slow_ > 0 && processorSeconds >= slow_ && !waitedTooLong) {
        WriteLine("fault: " + TooSlow((*current_)(), processorSeconds, reference_, true));
        std::_Exit(HangStatus);
      }
      if ((slow_ > 0 || processorSeconds < limit_) && !waitedTooLong) continue;
      WriteLine("fault: does not end within " + std::to_string(limit_) + " s on " + (*current_)());
      std::_Exit(HangStatus);
    }
  }

  static constexpr int CaseWaitSeconds = 10;
  std::timed_mutex mutex_;
  std::condition_variable_any wake_;
  bool stopping_ = false;
  const TDescribe* current_ = nullptr;
  double slow_ = 0;
  double reference_ = 0;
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

// The call under way, for naming what a sanitizer's report means.
struct TCallNow {
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
  const int32_t* Results = nullptr;
};
TCallNow callNow;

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

#ifdef TB_SANITIZED
#ifdef TB_ADDRESS_SANITIZED
// Where an address lies next to a block [begin, end): the access it starts
// "before" or "past" the block, and how far away; a reported access that
// starts inside the block runs past its end.
struct TNear {
  const char* Side;
  uintptr_t Distance;
};

TNear Near(uintptr_t address, uintptr_t begin, uintptr_t end) {
  if (address < begin) return {"before", begin - address};
  return {"past", address < end ? 0 : address - end};
}
#endif

// What the faulty access was, relative to the call's range and results.
std::string Meaning() {
#ifdef TB_ADDRESS_SANITIZED
  const auto address = reinterpret_cast<uintptr_t>(__asan_get_report_address());
  if (address == 0 || callNow.Data == nullptr) return "";
  const std::string access = __asan_get_report_access_type() != 0 ? "writes " : "reads ";
  const auto data = reinterpret_cast<uintptr_t>(callNow.Data);
  const auto results = reinterpret_cast<uintptr_t>(callNow.Results);
  const TNear range = Near(address, data, data + callNow.Length);
  const TNear counts = Near(address, results, results + TagListCount * sizeof(int32_t));
  constexpr uintptr_t Reach = 4096;
  if (counts.Distance < range.Distance && counts.Distance < Reach)
    return access + counts.Side + " results";
  if (range.Distance < Reach) return access + range.Side + " the range";
  return "";
#else
  return "";
#endif
}

// The sanitizer has written its report; this names the case it came in and,
// after " | ", what the access was when that is known.
void OnSanitizerDeath() {
  const std::string meaning = Meaning();
  WriteLine("fault: sanitizer report in " + watchdog.CaseNow() +
            (meaning.empty() ? "" : " | " + meaning));
}

// The sanitizers report faults of memory and races; an abort (such as
// std::terminate's) is a crash as without them.
void ReportCrashes() {
  __sanitizer_set_death_callback(OnSanitizerDeath);
  std::signal(SIGABRT, OnCrash);
}
#else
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

// The plain reference's processor time per byte, measured once on records
// of the shortest kind (its slowest): what a call's slow limit scales with.
double referenceSecondsPerByte = 0;

void MeasureReference() {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += Record(i % 2 ? "<a>" : "<p>", i % 3 == 0);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const std::clock_t start = std::clock();
    const TTagCounts counts = ModelCounts(bytes);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (counts[0] < 0) std::abort();  // keeps the count from being left out
    best = std::min(best, seconds);
  }
  referenceSecondsPerByte = std::max(best, 1e-6) / static_cast<double>(bytes.size());
}

// The tag tables as BuildTagTables made them.
uint16_t keptKeys[TagListCount];
std::unique_ptr<int32_t[]> keptAdvances;

// Results in a block of their own: exactly 20 counts under AddressSanitizer
// (which sees a write past them), else followed by canaries checked after
// the call.
constexpr int32_t Canary = 0x5A5A5A5A;
#ifdef TB_ADDRESS_SANITIZED
constexpr std::size_t ResultsBlock = TagListCount;
#else
constexpr std::size_t ResultsBlock = TagListCount + 16;  // the canaries
#endif

// Whether the listed entries of the tables are as kept: checked after every
// call (all of them after InitCounter and after each test).
bool ListedTablesKept() {
  for (int i = 0; i < TagListCount; ++i) {
    if (TagKeys[i] != keptKeys[i] || AdvanceTable[keptKeys[i]] != keptAdvances[keptKeys[i]])
      return false;
  }
  return true;
}

class TTablesCheck : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override;
};

}  // namespace

int CallTimeLimit() {
  const char* text = std::getenv("TAGBENCH_COUNTER_TIME_LIMIT");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 && seconds < 100000 ? static_cast<int>(seconds) : 30;
}

bool Sanitized() {
#ifdef TB_SANITIZED
  return true;
#else
  return false;
#endif
}

bool ReadsPastSeen() {
#ifdef TB_ADDRESS_SANITIZED
  return true;
#else
  return false;
#endif
}

bool LargeCases() {
  const char* text = std::getenv("TAGBENCH_COUNTER_LARGE");
  return !Sanitized() && text != nullptr && std::string(text) == "1";
}

TTagCounts CountWatched(const TDescribe& describe, const uint8_t* data, uint32_t length) {
  const auto block = std::make_unique<int32_t[]>(ResultsBlock);
  for (std::size_t i = 0; i < ResultsBlock; ++i) block[i] = i < TagListCount ? -1 : Canary;
  const double reference = referenceSecondsPerByte * length;
  const double slow = Sanitized() ? 0 : std::max(SlowFloorSeconds, SlowFactor * reference);
  callNow = {data, length, block.get()};
  watchdog.Enter(describe, slow, reference);
  const int32_t returned = CountTags(data, length, block.get());
  const double seconds = watchdog.Leave();
  callNow = {};
  TTagCounts results;
  std::memcpy(results.data(), block.get(), sizeof results);
  if (returned != TagListCount) {
    ADD_FAILURE() << describe() << ": CountTags returned " << returned << ", not " << TagListCount;
  }
  for (std::size_t i = TagListCount; i < ResultsBlock; ++i) {
    if (block[i] == Canary) continue;
    ADD_FAILURE() << describe() << ": CountTags writes past results (results[" << i << "] became "
                  << block[i] << ")";
    break;
  }
  if (slow > 0 && seconds > slow) ADD_FAILURE() << TooSlow(describe(), seconds, reference, false);
  if (!ListedTablesKept()) TagTablesKept(describe());
  return results;
}

TRangeBlock::TRangeBlock(std::size_t shift, std::size_t length) : shift_(shift) {
  block_ = static_cast<uint8_t*>(std::malloc(shift + length > 0 ? shift + length : 1));
  if (block_ == nullptr) throw std::bad_alloc();
#ifdef TB_ADDRESS_SANITIZED
  ASAN_POISON_MEMORY_REGION(block_, shift_);
#endif
}

TRangeBlock::~TRangeBlock() {
#ifdef TB_ADDRESS_SANITIZED
  ASAN_UNPOISON_MEMORY_REGION(block_, shift_);
#endif
  std::free(block_);
}

TTagCounts CountPlaced(const TDescribe& describe, std::string_view bytes, TPlacement placement) {
  static constexpr std::string_view guard = "<p>\r\n<body>\r\n<div>\r\n";
  const std::size_t padding = placement.Guarded ? 64 : 0;
  // A range of 0 bytes ending its block is a block of 0 bytes.
  const TRangeBlock block(placement.Shift, bytes.size() + padding);
  uint8_t* const range = block.Range();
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

void KeepTagTables() {
  std::memcpy(keptKeys, TagKeys, sizeof keptKeys);
  keptAdvances = std::make_unique<int32_t[]>(KeySpace);
  std::memcpy(keptAdvances.get(), AdvanceTable, sizeof AdvanceTable);
}

namespace {

// "" when the tag tables are as kept, else the first entry that changed.
std::string TablesChange() {
  for (int i = 0; i < TagListCount; ++i) {
    if (TagKeys[i] != keptKeys[i])
      return "TagKeys[" + std::to_string(i) + "] is " + std::to_string(TagKeys[i]) + ", was " +
             std::to_string(keptKeys[i]);
  }
  for (std::size_t key = 0; key < KeySpace; ++key) {
    if (AdvanceTable[key] != keptAdvances[key])
      return "AdvanceTable[" + std::to_string(key) + "] is " + std::to_string(AdvanceTable[key]) +
             ", was " + std::to_string(keptAdvances[key]);
  }
  return "";
}

// Outside a test: the fault line at once, and the suite ends.
void TablesKeptOrExit(const std::string& after) {
  const std::string change = TablesChange();
  if (change.empty()) return;
  WriteLine("fault: the tag tables changed (" + change + ") after " + after);
  std::_Exit(1);
}

}  // namespace

bool TagTablesKept(const std::string& after) {
  const std::string change = TablesChange();
  if (change.empty()) return true;
  ADD_FAILURE() << "the tag tables changed (" << change << ") after " << after;
  return false;
}

void TTablesCheck::OnTestEnd(const testing::TestInfo& info) {
  TablesKeptOrExit(std::string("the cases of ") + info.test_suite_name() + "." + info.name());
}

void StartFaultReporting() {
  testing::UnitTest::GetInstance()->listeners().Append(new TFaultLine);
  testing::UnitTest::GetInstance()->listeners().Append(new TTablesCheck);
  ReportCrashes();
  if (!Sanitized()) MeasureReference();
  watchdog.Start(CallTimeLimit());
}

void InitCounterWatched() {
  const TDescribe describe = [] { return std::string("InitCounter"); };
  watchdog.Enter(describe, 0, 0);
  InitCounter();
  watchdog.Leave();
  TablesKeptOrExit("InitCounter");
}

void StopFaultReporting() { watchdog.Stop(); }
