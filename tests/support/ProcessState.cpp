// The process's state kept and compared. The contract: ProcessState.h.
#include "ProcessState.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <locale>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The control and status register's control bits only: its low six bits
// are exception flags, which a count may raise.
uint32_t SseControl() {
  uint32_t word = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(word));
  // For example 0x1FA0, the usual 0x1F80 with the inexact flag raised, becomes 0x1F80 again, so a
  // count that rounds is no change.
  return word & ~uint32_t{0x3F};
}

uint16_t X87Control() {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

// The x87 tag word: 0xffff when every register is empty, as the calling
// convention has it between calls. The environment is loaded back at once
// because storing it masks every x87 exception.
uint16_t X87Tags() {
  uint32_t environment[7] = {};
  __asm__ volatile("fnstenv %0" : "=m"(environment));
  __asm__ volatile("fldenv %0" : : "m"(environment));
  // The environment is 28 bytes: control, status and tag word come first, each in the low half of
  // a 32-bit word, so the tags are in the third.
  return static_cast<uint16_t>(environment[2]);
}
#else
// Constants elsewhere: kept and current values are then equal, and 0xFFFF is what X87Empty
// expects, so these checks pass without a case of their own.
uint32_t SseControl() { return 0; }
uint16_t X87Control() { return 0; }
uint16_t X87Tags() { return 0xFFFF; }
#endif

constexpr uint16_t X87Empty = 0xFFFF;

std::string CLocale() {
  // A null locale name asks for the current locale and sets nothing.
  const char* const name = std::setlocale(LC_ALL, nullptr);
  return name != nullptr ? name : "(none)";
}

std::string CppLocale() { return std::locale().name(); }

// The words for a rounding mode in a fault line. The FE_ macros exist just where the platform
// supports the mode; any other value, such as the negative one fegetround gives when it cannot
// tell, is shown as a number.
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
  // Four digits are the least, not the most: 0x37f prints as 0x037f, and a full 32-bit value still
  // fits in text.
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
constexpr std::size_t EveryCallSignals = 3;
// The order matters. The first EveryCallSignals entries are those CheapChange compares, and Keep
// fills dispositions_ in this order, so one index means the same signal in both. A signal added to
// the front would push another out of the cheap part.
constexpr TSignal Signals[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"},
                               {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGSEGV, "SIGSEGV"},
                               {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
                               {SIGABRT, "SIGABRT"}, {SIGCHLD, "SIGCHLD"}, {SIGALRM, "SIGALRM"},
                               {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGTSTP, "SIGTSTP"}};

// The flags a program gives a disposition: the C library adds others of
// its own (SA_RESTORER) to every one it sets. Without a handler only the
// flags that change what SIG_DFL and SIG_IGN do count.
constexpr unsigned HandlerFlags =
    SA_NOCLDSTOP | SA_NOCLDWAIT | SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER | SA_RESETHAND;
constexpr unsigned NoHandlerFlags = SA_NOCLDSTOP | SA_NOCLDWAIT;

std::string SignalName(int number) {
  for (const TSignal& signal : Signals) {
    if (signal.Number == number) return signal.Name;
  }
  return "signal " + std::to_string(number);
}

// SA_SIGINFO says which of the two handler members is the valid one; they may share storage. As an
// integer, either kind can be kept in one field and compared.
uintptr_t HandlerOf(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return reinterpret_cast<uintptr_t>(action.sa_sigaction);
  return reinterpret_cast<uintptr_t>(action.sa_handler);
}

bool IsHandler(uintptr_t handler) {
  return handler != reinterpret_cast<uintptr_t>(SIG_DFL) &&
         handler != reinterpret_cast<uintptr_t>(SIG_IGN);
}

// The flags worth comparing, which depend on the handler: SA_RESTART counts beside a real handler,
// but beside SIG_DFL or SIG_IGN it is masked out and the result is 0.
int FlagsOf(const struct sigaction& action) {
  const unsigned flags = static_cast<unsigned>(action.sa_flags);
  return static_cast<int>(flags & (IsHandler(HandlerOf(action)) ? HandlerFlags : NoHandlerFlags));
}

// What a disposition is now, or what it was.
std::string HandlerNow(uintptr_t handler) {
  if (handler == reinterpret_cast<uintptr_t>(SIG_DFL)) return "set to the default";
  if (handler == reinterpret_cast<uintptr_t>(SIG_IGN)) return "ignored";
  return "given a handler";
}

// The second half of the sentence that HandlerNow begins, as in "SIGINT ignored, where it was the
// default".
std::string HandlerWas(uintptr_t handler) {
  if (handler == reinterpret_cast<uintptr_t>(SIG_DFL)) return "was the default";
  if (handler == reinterpret_cast<uintptr_t>(SIG_IGN)) return "was ignored";
  return "had a handler";
}

std::vector<unsigned char> SignalMask() {
  sigset_t mask;
  sigemptyset(&mask);
  // With a null set nothing is blocked, whatever the first argument says; the calling thread's
  // mask is just read.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  std::vector<unsigned char> bits;
  // Index i stands for signal i + 1, which CheapChange relies on. Comparing with 1 makes the -1
  // for a number the system does not have count as not blocked.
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
  // The array itself may be null when the environment has been cleared, which gives an empty list.
  for (char** at = variables; at != nullptr && *at != nullptr; ++at) entries.emplace_back(*at);
  // EnvironmentChange walks two lists side by side and needs them sorted; it also makes a mere
  // change of order no change.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// An entry without "=" is its own name: find gives npos, and substr then takes all of it.
std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Walks both sorted lists in step and names the first difference. With kept A=1, B=2 and now A=1,
// B=3, the A entries match and both indexes advance; then the names agree but the entries do not,
// so B is reported as changed.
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
    // Both lists ascend, so a kept entry smaller than the current one cannot turn up later in now:
    // it is gone. The same holds for what is left of kept when now has ended.
    if (n >= now.size() || (k < kept.size() && kept[k] < now[n]))
      return "the environment variable " + VariableName(kept[k]) + " removed";
    return "the environment variable " + VariableName(now[n]) + " added";
  }
  return "";
}

std::string Folder() {
  std::error_code error;
  // With an error code a folder that cannot be read gives an empty path instead of an exception,
  // and the comparison still works on the two strings.
  return std::filesystem::current_path(error).string();
}

// The names in the current folder, sorted.
std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  std::error_code error;
  // Errors end the loop rather than throw, both at opening and at each step; the names read so far
  // are returned.
  for (std::filesystem::directory_iterator at(".", error), end; !error && at != end;
       at.increment(error))
    names.push_back(at->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Compares names, not contents. New names are looked for first, so a renamed file is reported
// under its new name as left behind. Both lists must be sorted for the binary search.
std::string FolderNamesChange(const std::vector<std::string>& kept,
                              const std::vector<std::string>& now) {
  for (const std::string& name : now) {
    if (!std::binary_search(kept.begin(), kept.end(), name))
      return "the file " + name + " left in the current folder";
  }
  for (const std::string& name : kept) {
    if (!std::binary_search(now.begin(), now.end(), name))
      return "the file " + name + " removed from the current folder";
  }
  return "";
}

#ifdef __linux__
std::string ThreadName() {
  // The kernel writes at most 16 bytes, the terminator included, so the zeroed array always holds
  // a terminated string.
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

// The calling thread's CPU affinity, a bit per CPU; empty where it cannot
// be read.
std::vector<uint64_t> Affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread, not the whole process.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<uint64_t> words(sizeof set / sizeof(uint64_t));
  // Copied into plain words so that two affinities compare with == and CpuList can shift out
  // single bits.
  std::memcpy(words.data(), &set, words.size() * sizeof(uint64_t));
  return words;
}

// The CPUs of an affinity as ranges: "0-3, 6".
std::string CpuList(const std::vector<uint64_t>& words) {
  std::string list;
  const int bits = static_cast<int>(words.size() * 64);
  const auto has = [&](int cpu) {
    // CPU 70, for example, is bit 6 of word 1.
    return (words[static_cast<std::size_t>(cpu / 64)] >> (cpu % 64)) & 1;
  };
  for (int cpu = 0; cpu < bits; ++cpu) {
    if (!has(cpu)) continue;
    int last = cpu;
    while (last + 1 < bits && has(last + 1)) ++last;
    if (!list.empty()) list += ", ";
    list += std::to_string(cpu);
    if (last > cpu) list += '-' + std::to_string(last);
    // Goes on behind the run just written. For the word 0x4F, CPU 0 extends to last = 3 and gives
    // "0-3"; the loop resumes at 4, skips 4 and 5, and adds ", 6".
    cpu = last;
  }
  return list.empty() ? "none" : list;
}
#endif

#ifdef __linux__
// The numbers in a /proc folder (its entries), without the folder's own
// descriptor.
std::vector<int> Entries(const char* folder) {
  std::vector<int> numbers;
  DIR* const dir = opendir(folder);
  if (dir == nullptr) return numbers;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..", which every folder lists.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int number = std::atoi(entry->d_name);
    // Listing /proc/self/fd opens a descriptor that appears in the list itself. Its number can
    // differ from one listing to the next, so keeping it could look like a change.
    if (number != dirfd(dir)) numbers.push_back(number);
  }
  closedir(dir);
  // Sorted because the binary searches in DescriptorsChange and the set_intersection in FullChange
  // depend on it.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// What a descriptor points to, for the fault line. readlink adds no terminator, so the string is
// built from the returned size; a descriptor closed in the meantime gives "?".
std::string Target(int descriptor) {
  char target[512];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?";
}

// Spent just when a first comparison differs, so the usual case without a change does not wait.
constexpr int DescriptorSettleMs = 20;

// Compares descriptor numbers, newly opened ones first. What the numbers 0 to 2 refer to is the
// part of StandardFilesChange.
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

#ifndef _WIN32
constexpr const char* StandardNames[] = {"standard input", "standard output", "standard error"};

// What the file a descriptor refers to is, for a fault line.
std::string FileOf(int descriptor) {
#ifdef __linux__
  return Target(descriptor);
#else
  (void)descriptor;
  return "another file";
#endif
}
#endif

}  // namespace

// One entry per descriptor, at its own number. A closed one keeps the defaults, Open false and
// zeros elsewhere. On Windows the list is empty, so there is nothing to compare.
std::vector<TProcessState::TStandardFile> TProcessState::StandardFiles() {
  std::vector<TStandardFile> files;
#ifndef _WIN32
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    struct stat status {};
    TStandardFile file;
    if (fstat(descriptor, &status) == 0) {
      // Device and inode together identify the file. The F_GETFL flags belong to the open file
      // description, which other processes can share, so an O_NONBLOCK left on it would reach them
      // too.
      file = {true, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
              static_cast<unsigned>(status.st_mode), fcntl(descriptor, F_GETFL)};
    }
    files.push_back(file);
  }
#endif
  return files;
}

// Needs Keep to have run, since it indexes standardFiles_ by descriptor.
std::string TProcessState::StandardFilesChange() const {
#ifndef _WIN32
  const std::vector<TStandardFile> files = StandardFiles();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TStandardFile& now = files[i];
    const TStandardFile& kept = standardFiles_[i];
    const std::string name =
        std::string(StandardNames[i]) + " (descriptor " + std::to_string(i) + ")";
    // Checked before the identity: a closed descriptor has zeros for device and inode and would
    // otherwise be reported as another file.
    if (now.Open != kept.Open)
      return name + (now.Open ? " open, which was not" : " closed, which was open");
    if (now.Device != kept.Device || now.Inode != kept.Inode || now.Mode != kept.Mode)
      return name + " refers to " + FileOf(static_cast<int>(i)) + ", another file than it did";
    if (now.Flags != kept.Flags)
      return name + " with the open file status flags " + Hex(static_cast<unsigned>(now.Flags)) +
             ", where they were " + Hex(static_cast<unsigned>(kept.Flags)) +
             " (such as O_NONBLOCK or O_APPEND)";
  }
#endif
  return "";
}

// Takes the snapshot that CheapChange and FullChange compare with, so it must run before either. A
// later call replaces everything, the thread history included, and starts the comparisons afresh.
void TProcessState::Keep() {
  sseControl_ = SseControl();
  x87Control_ = X87Control();
  rounding_ = std::fegetround();
  cLocale_ = CLocale();
  cppLocale_ = CppLocale();
#ifdef __linux__
  threadName_ = ThreadName();
  affinity_ = Affinity();
#endif
#ifndef _WIN32
  // The loop below appends, so without this a second Keep would leave the old entries at the
  // front, where they would be compared.
  dispositions_.clear();
  for (const TSignal& signal : Signals) {
    struct sigaction action {};
    // A null new action leaves the disposition as it is and just reads it.
    sigaction(signal.Number, nullptr, &action);
    dispositions_.push_back({HandlerOf(action), FlagsOf(action)});
  }
  signalMask_ = SignalMask();
  standardFiles_ = StandardFiles();
#endif
  folder_ = Folder();
  folderNames_ = FolderNames();
  environment_ = Environment();
#ifdef __linux__
  descriptors_ = Entries("/proc/self/fd");
  tasks_ = Entries("/proc/self/task");
  // The highest thread count seen starts at what runs now; FullChange raises it from here.
  threads_ = static_cast<int>(tasks_.size());
#endif
  threadRises_ = 0;
}

std::string TProcessState::FloatingPointChange() const {
  // The rounding mode is also held in bits of MXCSR and the x87 control word. Checked first, a
  // changed mode is named as such and not as a register value.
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
  // Two bits for each of the eight registers, 11 meaning empty, so one register left in use is
  // enough to differ from 0xFFFF. This is compared with a fixed value, not with a kept one.
  const uint16_t tags = X87Tags();
  if (tags != X87Empty)
    return "the x87 registers not all empty (tag word " + Hex(tags) + ", not " + Hex(X87Empty) +
           "): MMX code without EMMS (_mm_empty), after which x87 arithmetic gives NaN";
  return "";
}

std::string TProcessState::ThreadAndLocaleChange() const {
  const std::string cLocale = CLocale();
  if (cLocale != cLocale_) return "the C locale " + cLocale + ", where it was " + cLocale_;
  const std::string cppLocale = CppLocale();
  if (cppLocale != cppLocale_)
    return "the global C++ locale " + cppLocale + ", where it was " + cppLocale_;
#ifdef __linux__
  const std::string name = ThreadName();
  if (name != threadName_)
    return "the calling thread's name (the process's) " + name + ", where it was " + threadName_;
  const std::vector<uint64_t> affinity = Affinity();
  if (affinity != affinity_)
    return "the calling thread's CPU affinity CPUs " + CpuList(affinity) + ", where it was " +
           CpuList(affinity_);
#endif
  return "";
}

// Returns at the first change found, from the floating-point state to the signal mask. It updates
// nothing, so a change that lasts is reported again at the next call until Keep runs.
std::string TProcessState::CheapChange() const {
  const std::string floatingPoint = FloatingPointChange();
  if (!floatingPoint.empty()) return floatingPoint;
  const std::string thread = ThreadAndLocaleChange();
  if (!thread.empty()) return thread;
#ifndef _WIN32
  const std::string dispositions = DispositionsChange(0, EveryCallSignals);
  if (!dispositions.empty()) return dispositions;
  const std::vector<unsigned char> mask = SignalMask();
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // Index 1 is signal 2, SIGINT. A number outside the Signals table is named by its number, as
    // in "signal 40".
    if (mask[i] != signalMask_[i])
      return SignalName(static_cast<int>(i + 1)) + " " + (mask[i] ? "blocked" : "unblocked") +
             " in the calling thread, where it was " + (mask[i] ? "not" : "blocked");
  }
#endif
  return "";
}

// Compares the half-open range of Signals with the entries at the same indexes in dispositions_.
// CheapChange and FullChange split the table at EveryCallSignals, so together they cover it
// without overlap.
std::string TProcessState::DispositionsChange(std::size_t begin, std::size_t end) const {
#ifndef _WIN32
  for (std::size_t i = begin; i < end && i < dispositions_.size(); ++i) {
    struct sigaction action {};
    sigaction(Signals[i].Number, nullptr, &action);
    const uintptr_t handler = HandlerOf(action);
    if (handler == dispositions_[i].Handler && FlagsOf(action) == dispositions_[i].Flags) continue;
    const std::string now = HandlerNow(handler);
    // Equal words mean the kind is the same, so "ignored, where it was ignored" would say nothing.
    // What differs is the address of the handler or the flags, such as SA_NOCLDWAIT on a default
    // SIGCHLD.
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

// Returns at the first change found. It is not const because the thread check at its end moves its
// history forward; an earlier return leaves that history as it was, and the next thread comparison
// is then made with the older list.
std::string TProcessState::FullChange() {
#ifndef _WIN32
  const std::string dispositions = DispositionsChange(EveryCallSignals, std::size(Signals));
  if (!dispositions.empty()) return dispositions;
#endif
  const std::string folder = Folder();
  // Must come before the names: they are read from ".", so after a change of folder they would
  // belong to another one and hide the real cause.
  if (folder != folder_) return "the current folder " + folder + ", where it was " + folder_;
  const std::string names = FolderNamesChange(folderNames_, FolderNames());
  if (!names.empty()) return names;
  const std::string environment = EnvironmentChange(environment_, Environment());
  if (!environment.empty()) return environment;
  const std::string standardFiles = StandardFilesChange();
  if (!standardFiles.empty()) return standardFiles;
#ifdef __linux__
  if (!DescriptorsChange(descriptors_, Entries("/proc/self/fd")).empty()) {
    // A descriptor that another thread holds for a moment (a file read
    // and closed) is no change: the change counts when it lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(DescriptorSettleMs));
    // Listed anew after the wait, so the report describes what is still different and not the
    // first reading.
    const std::string descriptors = DescriptorsChange(descriptors_, Entries("/proc/self/fd"));
    if (!descriptors.empty()) return descriptors;
  }
  // Only threads listed at the comparison before too count as kept, so
  // that one joined a moment ago, still listed while it ends, does not.
  const std::vector<int> tasks = Entries("/proc/self/task");
  std::vector<int> kept;
  // Example: with tasks 100 and 101 listed before and 100 and 102 now, kept is 100 alone. Thread
  // 102 counts from the next comparison on, if it still runs then.
  std::set_intersection(tasks.begin(), tasks.end(), tasks_.begin(), tasks_.end(),
                        std::back_inserter(kept));
  // Replaced after the intersection, which needs the previous list, and whether or not the count
  // rose.
  tasks_ = tasks;
  const int threads = static_cast<int>(kept.size());
  // threads_ is a high-water mark and never falls here, so threads that end and are started again
  // up to the same number are no rise.
  if (threads > threads_) {
    const int before = threads_;
    threads_ = threads;
    // Rises are counted, not threads: a pool of eight that appears at once is one rise. Starting
    // from one thread, going to 2, 3 and 4 at successive comparisons passes, and going to 5 is the
    // fourth rise and is reported.
    if (++threadRises_ > KeptThreadRises)
      return "the threads kept running between calls rose past their most for the " +
             std::to_string(threadRises_) + "th time, to " + std::to_string(threads) + " from " +
             std::to_string(before) + ": they grow from call to call";
  }
#endif
  return "";
}
