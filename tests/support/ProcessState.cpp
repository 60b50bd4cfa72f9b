// The process's state kept and compared. The contract: ProcessState.h.
#include "ProcessState.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <dirent.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The control and status register's control bits only: its low six bits
// are exception flags, which a count may raise.
uint32_t SseControl() {
  uint32_t word = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(word));
  return word & ~uint32_t{0x3F};
}

uint16_t X87Control() {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
#else
uint32_t SseControl() { return 0; }
uint16_t X87Control() { return 0; }
#endif

std::string RoundingName(int mode) {
  switch (mode) {
#ifdef FE_TONEAREST
    case FE_TONEAREST:
      return "to nearest";
#endif
#ifdef FE_DOWNWARD
    case FE_DOWNWARD:
      return "downward";
#endif
#ifdef FE_UPWARD
    case FE_UPWARD:
      return "upward";
#endif
#ifdef FE_TOWARDZERO
    case FE_TOWARDZERO:
      return "toward zero";
#endif
    default:
      return std::to_string(mode);
  }
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

#ifndef _WIN32
struct TSignal {
  int Number;
  const char* Name;
};

// The first EveryCallSignals are compared after every call (each costs a
// system call), the others with the rest.
constexpr std::size_t EveryCallSignals = 2;
constexpr TSignal Signals[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                               {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}, {SIGSEGV, "SIGSEGV"},
                               {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
                               {SIGABRT, "SIGABRT"}, {SIGCHLD, "SIGCHLD"}, {SIGALRM, "SIGALRM"},
                               {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGTSTP, "SIGTSTP"}};

std::string SignalName(int number) {
  for (const TSignal& signal : Signals) {
    if (signal.Number == number) return signal.Name;
  }
  return "signal " + std::to_string(number);
}

uintptr_t HandlerOf(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return reinterpret_cast<uintptr_t>(action.sa_sigaction);
  return reinterpret_cast<uintptr_t>(action.sa_handler);
}

// What a disposition is now, or what it was.
std::string HandlerNow(uintptr_t handler) {
  if (handler == reinterpret_cast<uintptr_t>(SIG_DFL)) return "set to the default";
  if (handler == reinterpret_cast<uintptr_t>(SIG_IGN)) return "ignored";
  return "given a handler";
}

std::string HandlerWas(uintptr_t handler) {
  if (handler == reinterpret_cast<uintptr_t>(SIG_DFL)) return "was the default";
  if (handler == reinterpret_cast<uintptr_t>(SIG_IGN)) return "was ignored";
  return "had a handler";
}

std::vector<unsigned char> SignalMask() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  std::vector<unsigned char> bits;
  for (int number = 1; number < 65; ++number) bits.push_back(sigismember(&mask, number) == 1);
  return bits;
}
#endif

std::vector<std::string> Environment() {
#ifdef _WIN32
  char** const variables = _environ;
#else
  char** const variables = environ;
#endif
  std::vector<std::string> entries;
  for (char** at = variables; at != nullptr && *at != nullptr; ++at) entries.emplace_back(*at);
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string EnvironmentChange(const std::vector<std::string>& kept,
                              const std::vector<std::string>& now) {
  std::size_t k = 0, n = 0;
  while (k < kept.size() || n < now.size()) {
    if (k < kept.size() && n < now.size() && kept[k] == now[n]) {
      ++k;
      ++n;
      continue;
    }
    if (k < kept.size() && n < now.size() && VariableName(kept[k]) == VariableName(now[n]))
      return "the environment variable " + VariableName(now[n]) + " changed";
    if (n >= now.size() || (k < kept.size() && kept[k] < now[n]))
      return "the environment variable " + VariableName(kept[k]) + " removed";
    return "the environment variable " + VariableName(now[n]) + " added";
  }
  return "";
}

std::string Folder() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

#ifdef __linux__
// The numbers in a /proc folder (its entries), without the folder's own
// descriptor.
std::vector<int> Entries(const char* folder) {
  std::vector<int> numbers;
  DIR* const dir = opendir(folder);
  if (dir == nullptr) return numbers;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int number = std::atoi(entry->d_name);
    if (number != dirfd(dir)) numbers.push_back(number);
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::string Target(int descriptor) {
  char target[512];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?";
}

constexpr int DescriptorSettleMs = 20;

std::string DescriptorsChange(const std::vector<int>& kept, const std::vector<int>& now) {
  for (const int descriptor : now) {
    if (!std::binary_search(kept.begin(), kept.end(), descriptor))
      return "descriptor " + std::to_string(descriptor) + " (" + Target(descriptor) +
             ") open, which was not";
  }
  for (const int descriptor : kept) {
    if (!std::binary_search(now.begin(), now.end(), descriptor))
      return "descriptor " + std::to_string(descriptor) + " closed, which was open";
  }
  return "";
}

#endif

}  // namespace

void TProcessState::Keep() {
  sseControl_ = SseControl();
  x87Control_ = X87Control();
  rounding_ = std::fegetround();
#ifndef _WIN32
  dispositions_.clear();
  for (const TSignal& signal : Signals) {
    struct sigaction action {};
    sigaction(signal.Number, nullptr, &action);
    dispositions_.push_back({HandlerOf(action), action.sa_flags});
  }
  signalMask_ = SignalMask();
#endif
  folder_ = Folder();
  environment_ = Environment();
#ifdef __linux__
  descriptors_ = Entries("/proc/self/fd");
  tasks_ = Entries("/proc/self/task");
  threads_ = static_cast<int>(tasks_.size());
#endif
  threadRises_ = 0;
}

std::string TProcessState::CheapChange() const {
  const int rounding = std::fegetround();
  if (rounding != rounding_)
    return "the rounding mode " + RoundingName(rounding) + ", where it was " +
           RoundingName(rounding_);
  if (SseControl() != sseControl_)
    return "the floating-point control register (MXCSR) at " + Hex(SseControl()) +
           ", where it was " + Hex(sseControl_) + " (its exception masks or flush to zero)";
  if (X87Control() != x87Control_)
    return "the x87 control word at " + Hex(X87Control()) + ", where it was " + Hex(x87Control_) +
           " (its exception masks or precision)";
#ifndef _WIN32
  const std::string dispositions = DispositionsChange(0, EveryCallSignals);
  if (!dispositions.empty()) return dispositions;
  const std::vector<unsigned char> mask = SignalMask();
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != signalMask_[i])
      return SignalName(static_cast<int>(i + 1)) + " " + (mask[i] ? "blocked" : "unblocked") +
             " in the calling thread, where it was " + (mask[i] ? "not" : "blocked");
  }
#endif
  return "";
}

std::string TProcessState::DispositionsChange(std::size_t begin, std::size_t end) const {
#ifndef _WIN32
  for (std::size_t i = begin; i < end && i < dispositions_.size(); ++i) {
    struct sigaction action {};
    sigaction(Signals[i].Number, nullptr, &action);
    const uintptr_t handler = HandlerOf(action);
    if (handler == dispositions_[i].Handler && action.sa_flags == dispositions_[i].Flags) continue;
    const std::string now = HandlerNow(handler);
    if (now == HandlerNow(dispositions_[i].Handler))
      return std::string(Signals[i].Name) + " with another handler or other flags";
    return std::string(Signals[i].Name) + " " + now + ", where it " +
           HandlerWas(dispositions_[i].Handler);
  }
#else
  (void)begin;
  (void)end;
#endif
  return "";
}

std::string TProcessState::FullChange() {
#ifndef _WIN32
  const std::string dispositions = DispositionsChange(EveryCallSignals, std::size(Signals));
  if (!dispositions.empty()) return dispositions;
#endif
  const std::string folder = Folder();
  if (folder != folder_) return "the current folder " + folder + ", where it was " + folder_;
  const std::string environment = EnvironmentChange(environment_, Environment());
  if (!environment.empty()) return environment;
#ifdef __linux__
  if (!DescriptorsChange(descriptors_, Entries("/proc/self/fd")).empty()) {
    // A descriptor that another thread holds for a moment (a file read
    // and closed) is no change: the change counts when it lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(DescriptorSettleMs));
    const std::string descriptors = DescriptorsChange(descriptors_, Entries("/proc/self/fd"));
    if (!descriptors.empty()) return descriptors;
  }
  // Only threads listed at the comparison before too count as kept, so
  // that one joined a moment ago, still listed while it ends, does not.
  const std::vector<int> tasks = Entries("/proc/self/task");
  std::vector<int> kept;
  std::set_intersection(tasks.begin(), tasks.end(), tasks_.begin(), tasks_.end(),
                        std::back_inserter(kept));
  tasks_ = tasks;
  const int threads = static_cast<int>(kept.size());
  if (threads > threads_) {
    const int before = threads_;
    threads_ = threads;
    if (++threadRises_ > KeptThreadRises)
      return "the threads kept running between calls rose past their most for the " +
             std::to_string(threadRises_) + "th time, to " + std::to_string(threads) + " from " +
             std::to_string(before) + ": they grow from call to call";
  }
#endif
  return "";
}
