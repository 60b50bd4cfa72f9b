// The counter suite's calls and fault reports. The contract: CounterRun.h.
#include "CounterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/resource.h>
#endif

#include "Counter.h"
#include "PlainRecords.h"
#include "ProcessState.h"
#include "ProcessorTime.h"
#include "Records.h"
#include "Sanitizers.h"
#include "ThreadStarts.h"

#ifdef TB_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef TB_ADDRESS_SANITIZED
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct TCallTimes {
  double Processor = 0;
  double Wall = 0;
  bool Slept = true;  // whether the calling thread blocked in the call (where known)
};

// The calling thread's voluntary context switches so far (Linux), to tell
// a call that blocks from one that only waits for a processor.
long VoluntarySwitches() {
#ifdef __linux__
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
#else
  return 0;
#endif
}

// Where the fault lines go: a copy of standard error made before the
// calls, so that a counter that points descriptor 2 elsewhere (freopen)
// does not take the line that says so with it.
int faultOutput = 2;

#ifdef _WIN32
int Duplicate(int descriptor) { return _dup(descriptor); }
long WriteSome(int descriptor, const char* bytes, std::size_t size) {
  return _write(descriptor, bytes, static_cast<unsigned>(size));
}
int ProcessId() { return _getpid(); }
#else
int Duplicate(int descriptor) { return dup(descriptor); }
long WriteSome(int descriptor, const char* bytes, std::size_t size) {
  return static_cast<long>(write(descriptor, bytes, size));
}
int ProcessId() { return static_cast<int>(getpid()); }
#endif

void WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const long wrote = WriteSome(faultOutput, text.data() + written, text.size() - written);
    if (wrote <= 0) return;
    written += static_cast<std::size_t>(wrote);
  }
}

// The suite's current folder: a new, empty one of its own in the temporary
// folder, so that a file that a counter leaves in its current folder shows
// (ProcessState.h) and no other program's file there is taken for one.
// Removed, with what is left in it, when the suite ends.
std::filesystem::path ownFolder;

void EnterOwnFolder() {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        temporary /
        ("tagbench-counter-suite-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt));
    if (!std::filesystem::create_directory(folder, error)) {
      if (error) return;
      continue;  // left by an earlier process of this id
    }
    std::filesystem::current_path(folder, error);
    if (!error) ownFolder = folder;
    return;
  }
}

// Not async-signal-safe, and need not be: the process ends right after.
void LeaveOwnFolder() {
  if (ownFolder.empty()) return;
  std::error_code error;
  std::filesystem::current_path(ownFolder.parent_path(), error);
  std::filesystem::remove_all(ownFolder, error);
  ownFolder.clear();
}

// Ends the suite at once (the counter may still run, or hold a lock).
[[noreturn]] void EndSuite(int status) {
  LeaveOwnFolder();
  std::_Exit(status);
}

// A call's processor time past which it is too slow: SlowFactor times the
// plain reference's on the same bytes, and at least SlowFloorSeconds.
constexpr double SlowFactor = 50;
constexpr double SlowFloorSeconds = 2;

// A call still running after HangFactor times the plain reference's
// processor time and HangExtraSeconds more (and at least the slow limit)
// does not end: the watchdog ends it.
constexpr double HangFactor = 100;
constexpr double HangExtraSeconds = 1;

// How many times a call's processor-time limit it may wait in real time
// (a counter that blocks uses no processor time).
constexpr int WaitingLimits = 10;

std::string Milliseconds(double seconds) {
  return std::to_string(static_cast<long long>(seconds * 1000 + 0.5)) + " ms";
}

// Seconds with one decimal: "2.0 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

std::string TooSlow(const std::string& where, double seconds, double reference) {
  return "too slow on " + where + ": took " + Milliseconds(seconds) +
         " of processor time, where the plain reference takes about " + Milliseconds(reference) +
         " (the limit: " + std::to_string(static_cast<int>(SlowFactor)) + " times that, at least " +
         std::to_string(static_cast<int>(SlowFloorSeconds)) + " s)";
}

// The fault line of a call that the watchdog ends: past its own deadline
// (deadline seconds of processor time, from the plain reference's time),
// or past the suite's limit where there is none (a sanitizer build, where
// speed is not judged, and InitCounter).
std::string Hang(const std::string& where, double deadline, double reference, double processor,
                 bool waited, int limit) {
  if (deadline <= 0) return "does not end within " + std::to_string(limit) + " s on " + where;
  if (waited)
    return "does not end within " + Seconds(WaitingLimits * deadline) + " on " + where + ", with " +
           Milliseconds(processor) +
           " of processor time (the limit: " + std::to_string(WaitingLimits) + " times the " +
           Seconds(deadline) + " of processor time it may take)";
  return "does not end within " + Seconds(deadline) + " of processor time on " + where +
         ", where the plain reference takes about " + Milliseconds(reference) +
         " (the limit: " + std::to_string(static_cast<int>(HangFactor)) + " times that and " +
         std::to_string(static_cast<int>(HangExtraSeconds)) + " s, at least " +
         std::to_string(static_cast<int>(SlowFloorSeconds)) + " s)";
}

// Watches the call under way from a thread of its own, which wakes once a
// second: the calls themselves only take a lock, so that the many small
// ones stay cheap. A call hangs when the process has spent its deadline in
// processor time on it (so that a slow counter on a busy machine is not
// taken for a hung one), or has waited WaitingLimits times that in real
// time. The deadline is the call's own, from the plain reference's time
// on its bytes, or else the suite's limit (CallTimeLimit).
class TWatchdog {
 public:
  // Returns once the thread runs: a sanitizer's start of a thread opens
  // and closes descriptors of its own, which the process's state kept
  // after Start must not hold.
  void Start(int limitSeconds) {
    limit_ = limitSeconds;
    thread_ = std::thread([this] { Watch(); });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return watching_; });
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // deadlineSeconds: the processor time past which the call does not
  // end, 0 for the suite's limit.
  void Enter(const TDescribe& describe, double deadlineSeconds, double referenceSeconds) {
    const std::lock_guard lock(mutex_);
    current_ = &describe;
    deadline_ = deadlineSeconds;
    reference_ = referenceSeconds;
    started_ = std::chrono::steady_clock::now();
    processorStarted_ = ::ProcessorSeconds();
  }

  // The processor time and the real time of the call, in seconds.
  TCallTimes Leave() {
    const std::lock_guard lock(mutex_);
    current_ = nullptr;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started_;
    return {ProcessorSeconds(), wall.count()};
  }

  double ProcessorSeconds() const { return ::ProcessorSeconds() - processorStarted_; }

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
    watching_ = true;
    wake_.notify_all();
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      if (current_ == nullptr || stopping_) continue;
      const double processor = ProcessorSeconds();
      const double limit = deadline_ > 0 ? deadline_ : limit_;
      const bool waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >=
          WaitingLimits * limit;
      if (processor < limit && !waited) continue;
      WriteLine("fault: " + Hang((*current_)(), deadline_, reference_, processor, waited, limit_));
      EndSuite(HangStatus);
    }
  }

  static constexpr int CaseWaitSeconds = 10;
  std::timed_mutex mutex_;
  std::condition_variable_any wake_;
  bool stopping_ = false;
  bool watching_ = false;
  const TDescribe* current_ = nullptr;
  double deadline_ = 0;
  double reference_ = 0;
  std::chrono::steady_clock::time_point started_;
  double processorStarted_ = 0;
  int limit_ = 30;
  std::thread thread_;
};

TWatchdog watchdog;

// Set once the tests have ended: a crash then comes at exit (such as a
// counter's thread destroyed unjoined with the counter's statics).
std::atomic<bool> testsEnded{false};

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
  const std::string where =
      testsEnded.load() ? "at exit, after the last call" : "in " + watchdog.CaseNow();
  WriteLine(std::string("fault: crashed (") + SignalName(number) + ") " + where);
  LeaveOwnFolder();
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
  LeaveOwnFolder();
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

// A suite started with SIGINT or SIGTERM ignored (as a background job
// is) ends on them all the same, with a handler of its own, so that a
// counter that ignores them shows there too.
#ifndef _WIN32
void OnStop(int number) {
  std::signal(number, SIG_DFL);
  std::raise(number);
}
#endif

void EndOnStopSignals() {
#ifndef _WIN32
  for (const int number : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      std::signal(number, OnStop);
  }
#endif
}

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
// Each of the rounds counts for ReferenceRoundSeconds at least, so that a
// processor clock that ticks coarsely (every 10 or 15.6 ms on Windows)
// still measures it; the fastest round counts.
double referenceSecondsPerByte = 0;
constexpr double ReferenceRoundSeconds = 0.05;

void MeasureReference() {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += Record(i % 2 ? "<a>" : "<p>", i % 3 == 0);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double start = ProcessorSeconds();
    double seconds = 0;
    int counts = 0;
    for (; seconds < ReferenceRoundSeconds; ++counts) {
      if (ModelCounts(bytes)[0] < 0) std::abort();  // keeps the count from being left out
      seconds = ProcessorSeconds() - start;
    }
    best = std::min(best, seconds / counts);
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

// The range's bytes as they were before a call, to compare with after it:
// a copy up to CopiedUpTo bytes (which names the first byte changed), else
// a hash of every HashedChunk bytes (which names the chunk).
constexpr std::size_t CopiedUpTo = std::size_t{64} << 20;
constexpr std::size_t HashedChunk = std::size_t{1} << 20;

uint64_t Rotated(uint64_t value) { return value << 29 | value >> 35; }

// Every step is one-to-one in the lane, so that one changed word always
// changes the hash; four lanes keep it near the memory's speed.
uint64_t Hash(const uint8_t* bytes, std::size_t size) {
  constexpr uint64_t Odd = 0x9E3779B97F4A7C15;
  uint64_t lanes[4] = {1, 2, 3, 4};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, bytes + at + 8 * lane, 8);
      lanes[lane] = Rotated((lanes[lane] ^ word) * Odd);
    }
  }
  uint64_t hash = size;
  for (; at < size; ++at) hash = Rotated((hash ^ bytes[at]) * Odd);
  for (const uint64_t lane : lanes) hash = Rotated((hash ^ lane) * Odd);
  return hash;
}

class TRangeCheck {
 public:
  void Keep(const uint8_t* data, std::size_t length) {
    if (length <= CopiedUpTo) {
      if (length > capacity_) {
        copy_ = std::make_unique<uint8_t[]>(length);
        capacity_ = length;
      }
      if (length > 0) std::memcpy(copy_.get(), data, length);
      return;
    }
    hashes_.clear();
    for (std::size_t at = 0; at < length; at += HashedChunk)
      hashes_.push_back(Hash(data + at, std::min(HashedChunk, length - at)));
  }

  // "" when the range is as kept, else where it changed.
  std::string Change(const uint8_t* data, std::size_t length) const {
    if (length <= CopiedUpTo) {
      if (length == 0 || std::memcmp(copy_.get(), data, length) == 0) return "";
      const std::size_t at =
          static_cast<std::size_t>(std::mismatch(data, data + length, copy_.get()).first - data);
      return "byte " + std::to_string(at) + " was " + Byte(copy_[at]) + ", became " +
             Byte(data[at]);
    }
    for (std::size_t chunk = 0; chunk < hashes_.size(); ++chunk) {
      const std::size_t at = chunk * HashedChunk;
      if (Hash(data + at, std::min(HashedChunk, length - at)) != hashes_[chunk])
        return "a byte of " + std::to_string(at) + " to " +
               std::to_string(std::min(at + HashedChunk, length) - 1) + " changed";
    }
    return "";
  }

 private:
  static std::string Byte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
  }

  std::unique_ptr<uint8_t[]> copy_;
  std::size_t capacity_ = 0;
  std::vector<uint64_t> hashes_;
};

TRangeCheck rangeCheck;

// The process as the suite left it before the calls; the rest of it (the
// current folder and the names in it, the environment, descriptors,
// threads) is compared every
// FullStateEvery calls, after every call of FullStateFrom bytes or more and
// after each test.
TProcessState processState;
constexpr unsigned FullStateEvery = 64;
constexpr uint32_t FullStateFrom = 1u << 20;
unsigned callsSinceFullState = 0;

// A call waits (for a lost wake-up, a sleep, a timer) when its real time
// is above WaitFloorSeconds, WaitReferenceFactor times the plain
// reference's processor time and WaitProcessorFactor times its own. A
// machine loaded three times over its cores stretches a count's real time
// about four times, and may hold up a call now and then (for 50 to 60 ms
// on a loaded virtual machine, also calls of a few microseconds): a call
// that waits is a fault when one of its WaitReruns re-runs waits too, or
// when it is the (WaitsForgiven + 1)th call of the run that waits. A wait
// that comes only now and then (a wake-up lost in a race) shows so. On
// Linux only a call in which the calling thread blocked can wait: a
// thread that only waited for a processor (on a machine loaded more than
// that, a count of 8 ms took 112 ms) did not.
constexpr double WaitFloorSeconds = 0.08;
constexpr double WaitReferenceFactor = 20;
constexpr double WaitProcessorFactor = 10;
constexpr int WaitReruns = 2;
constexpr int WaitsForgiven = 2;
int callsThatWaited = 0;

bool Waits(const TCallTimes& times, double reference) {
  return !Sanitized() && times.Slept && times.Wall > WaitFloorSeconds &&
         times.Wall > WaitReferenceFactor * reference &&
         times.Wall > WaitProcessorFactor * times.Processor;
}

// Calls that come in a row on ranges of one length, for the fault lines.
uint32_t lastLength = 0;
unsigned sameLengthCalls = 0;

std::string InARow() {
  if (sameLengthCalls < 2) return "";
  return ", call " + std::to_string(sameLengthCalls) + " of the same size in a row";
}

bool threadStartsFailing = false;

struct TCalled {
  std::unique_ptr<int32_t[]> Block;
  int32_t Returned = 0;
  std::string Threw;  // what CountTags threw, "" when it returned
  TCallTimes Times;
};

// One call under the watchdog, on results as CountWatched describes them.
TCalled Call(const TDescribe& describe, const uint8_t* data, uint32_t length, double deadline,
             double reference) {
  TCalled called;
  called.Block = std::make_unique<int32_t[]>(ResultsBlock);
  for (std::size_t i = 0; i < ResultsBlock; ++i) called.Block[i] = i < TagListCount ? -1 : Canary;
  callNow = {data, length, called.Block.get()};
  const long switches = VoluntarySwitches();
  watchdog.Enter(describe, deadline, reference);
  SetThreadStartsFail(threadStartsFailing);
  try {
    called.Returned = CountTags(data, length, called.Block.get());
  } catch (const std::exception& error) {
    called.Threw = std::string("an exception (") + error.what() + ")";
  } catch (...) {
    called.Threw = "an exception";
  }
  SetThreadStartsFail(false);
  called.Times = watchdog.Leave();
#ifdef __linux__
  called.Times.Slept = VoluntarySwitches() != switches;
#else
  (void)switches;
#endif
  callNow = {};
  return called;
}

std::string Waiting(const std::string& where, const std::vector<TCallTimes>& runs,
                    double reference) {
  std::string reruns;
  for (std::size_t i = 1; i < runs.size(); ++i)
    reruns += (i > 1 ? ", " : "") + Milliseconds(runs[i].Wall);
  return "waits " + Milliseconds(runs[0].Wall) + " on " + where + " with " +
         Milliseconds(runs[0].Processor) +
         " of processor time, where the plain reference takes about " + Milliseconds(reference) +
         " (re-runs: " + reruns +
         "; calls that waited in this run: " + std::to_string(callsThatWaited) +
         "; the limit: over " + std::to_string(static_cast<int>(WaitProcessorFactor)) +
         " times the processor time, " + std::to_string(static_cast<int>(WaitReferenceFactor)) +
         " times the reference's and " + Milliseconds(WaitFloorSeconds) + ")";
}

// The process's change after a call, a fault once: the state is then kept
// anew.
bool ProcessKept(const TDescribe& describe, uint32_t length) {
  std::string change = processState.CheapChange();
  std::string checked;
  if (change.empty() && (++callsSinceFullState >= FullStateEvery || length >= FullStateFrom)) {
    callsSinceFullState = 0;
    change = processState.FullChange();
    checked = " (compared after every " + std::to_string(FullStateEvery) +
              " calls, those of 1 MiB or more and each test)";
  }
  if (change.empty()) return true;
  ADD_FAILURE() << describe() << ": the process is not as found after the call: " << change
                << checked;
  processState.Keep();
  return false;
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

std::vector<uint64_t> LongRanges() {
  const char* const text = std::getenv("TAGBENCH_COUNTER_LONG_RANGES");
  std::vector<uint64_t> lengths;
  if (Sanitized() || text == nullptr) return lengths;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long length = std::strtoull(at, &end, 10);
    if (*at < '0' || *at > '9' || errno == ERANGE || length < 5 || length > LargestCountable ||
        (*end != ',' && *end != '\0')) {
      std::fprintf(stderr,
                   "TAGBENCH_COUNTER_LONG_RANGES is not lengths from 5 to %llu separated by "
                   "commas: '%s'\n",
                   static_cast<unsigned long long>(LargestCountable), text);
      std::_Exit(2);  // no exit handlers: the watchdog thread still runs
    }
    lengths.push_back(length);
    at = *end == ',' ? end + 1 : end;
  }
  return lengths;
}

TTagCounts CountWatched(const TDescribe& describe, const uint8_t* data, uint32_t length) {
  sameLengthCalls = length == lastLength && sameLengthCalls > 0 ? sameLengthCalls + 1 : 1;
  lastLength = length;
  const TDescribe named = [&describe] { return describe() + InARow(); };
  const double reference = referenceSecondsPerByte * length;
  const double slow = Sanitized() ? 0 : std::max(SlowFloorSeconds, SlowFactor * reference);
  const double deadline =
      Sanitized() ? 0 : std::max(slow, HangFactor * reference + HangExtraSeconds);
  rangeCheck.Keep(data, length);
  const TCalled called = Call(named, data, length, deadline, reference);
  TTagCounts results;
  std::memcpy(results.data(), called.Block.get(), sizeof results);
  if (!called.Threw.empty()) {
    ADD_FAILURE() << named() << ": CountTags threw " << called.Threw;
    return results;
  }
  if (called.Returned != TagListCount) {
    ADD_FAILURE() << named() << ": CountTags returned " << called.Returned << ", not "
                  << TagListCount;
  }
  for (std::size_t i = TagListCount; i < ResultsBlock; ++i) {
    if (called.Block[i] == Canary) continue;
    ADD_FAILURE() << named() << ": CountTags writes past results (results[" << i << "] became "
                  << called.Block[i] << ")";
    break;
  }
  const std::string changed = rangeCheck.Change(data, length);
  if (!changed.empty())
    ADD_FAILURE() << named() << ": CountTags wrote to its range (" << changed << ")";
  ProcessKept(named, length);
  if (slow > 0 && called.Times.Processor > slow)
    ADD_FAILURE() << TooSlow(named(), called.Times.Processor, reference);
  if (Waits(called.Times, reference)) {
    ++callsThatWaited;
    std::vector<TCallTimes> runs = {called.Times};
    bool again = false;
    while (runs.size() <= WaitReruns && !again) {
      runs.push_back(Call(named, data, length, deadline, reference).Times);
      again = Waits(runs.back(), reference);
    }
    if (again || callsThatWaited > WaitsForgiven)
      ADD_FAILURE() << Waiting(named(), runs, reference);
  }
  if (!ListedTablesKept()) TagTablesKept(named());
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
    ADD_FAILURE() << describe() << InARow() << ": " << TagList[i] << " counted " << counted[i]
                  << ", reference " << reference[i];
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
  EndSuite(1);
}

// Outside a test, as TablesKeptOrExit.
void StateKeptOrExit(const std::string& after) {
  std::string change = processState.CheapChange();
  if (change.empty()) change = processState.FullChange();
  if (change.empty()) return;
  WriteLine("fault: the process is not as found after " + after + ": " + change);
  EndSuite(1);
}

}  // namespace

bool TagTablesKept(const std::string& after) {
  const std::string change = TablesChange();
  if (change.empty()) return true;
  ADD_FAILURE() << "the tag tables changed (" << change << ") after " << after;
  return false;
}

void TTablesCheck::OnTestEnd(const testing::TestInfo& info) {
  const std::string after =
      std::string("the cases of ") + info.test_suite_name() + "." + info.name();
  TablesKeptOrExit(after);
  if (info.result()->Failed()) return;
  StateKeptOrExit(after);
}

void StartFaultReporting() {
  testing::UnitTest::GetInstance()->listeners().Append(new TFaultLine);
  testing::UnitTest::GetInstance()->listeners().Append(new TTablesCheck);
  ReportCrashes();
  EnterOwnFolder();
  const int copy = Duplicate(2);
  if (copy >= 0) faultOutput = copy;
  if (!Sanitized()) MeasureReference();
  watchdog.Start(CallTimeLimit());
  EndOnStopSignals();
  processState.Keep();
}

void InitCounterWatched() {
  const TDescribe describe = [] { return std::string("InitCounter"); };
  watchdog.Enter(describe, 0, 0);
  InitCounter();
  watchdog.Leave();
  TablesKeptOrExit("InitCounter");
  StateKeptOrExit("InitCounter");
}

void StopFaultReporting() {
  testsEnded = true;
  watchdog.Stop();
  LeaveOwnFolder();
}

TThreadStartsFailing::TThreadStartsFailing() { threadStartsFailing = true; }

TThreadStartsFailing::~TThreadStartsFailing() { threadStartsFailing = false; }
