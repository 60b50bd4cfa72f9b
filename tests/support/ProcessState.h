// What a counter's call must leave of the process as it found it, kept
// once and compared after calls. The cheap part, for every call: the
// floating-point environment (rounding, exception masks, flush to zero,
// and on x86 an empty x87 register stack: MMX code without EMMS leaves it
// full, and every x87 computation after it gives NaN), the C and C++
// locales and, outside Windows, the calling thread's signal mask and the
// dispositions of SIGINT and SIGTERM (which stop TagBench) and SIGPIPE
// (which TagBench ignores); on Linux also the calling thread's name (the
// process's, which pgrep finds) and its CPU affinity. The rest, for every
// so many calls: the dispositions of the other usual signals, the current
// folder and the names in it, the environment, outside Windows what
// descriptors 0 to 2 refer to (file and open status flags) and, on Linux,
// the open descriptors and the threads. A counter may keep threads running
// between calls (a helper it reuses), so the count of threads that were
// running at the comparison before too may rise past the highest seen only
// a few times (KeptThreadRises); threads that grow per call rise at every
// comparison. A disposition is its handler and the flags a program sets
// (not SA_RESTORER, which the C library adds to each); SIG_DFL and SIG_IGN
// only with the flags that change them (SIGCHLD's).
// Windows does not check the signals, the standard descriptors, the open
// descriptors, the threads, the thread name or the affinity. Not here:
// when the comparisons are made (CounterRun.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The times the thread count may rise past the highest seen before.
constexpr int KeptThreadRises = 3;

class TProcessState {
 public:
  // Keeps the state as it is now (the suite's own signal handlers in place).
  void Keep();

  // "" when the cheap part is as kept, else what changed, in words.
  std::string CheapChange() const;

  // "" when the rest is as kept, else what changed, in words.
  std::string FullChange();

 private:
  // "" when the dispositions of Signals[begin, end) are as kept.
  std::string DispositionsChange(std::size_t begin, std::size_t end) const;
  std::string FloatingPointChange() const;
  std::string ThreadAndLocaleChange() const;
  std::string StandardFilesChange() const;

  struct TDisposition {
    uintptr_t Handler = 0;
    int Flags = 0;
  };

  // What a descriptor refers to: its file and its open status flags.
  struct TStandardFile {
    bool Open = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    unsigned Mode = 0;
    int Flags = 0;
  };
  static std::vector<TStandardFile> StandardFiles();

  uint32_t sseControl_ = 0;
  uint16_t x87Control_ = 0;
  int rounding_ = 0;
  std::string cLocale_;
  std::string cppLocale_;
  std::string threadName_;
  std::vector<uint64_t> affinity_;
  std::vector<TDisposition> dispositions_;
  std::vector<unsigned char> signalMask_;
  std::string folder_;
  std::vector<std::string> folderNames_;
  std::vector<std::string> environment_;
  std::vector<TStandardFile> standardFiles_;
  std::vector<int> descriptors_;
  std::vector<int> tasks_;
  int threads_ = 0;
  int threadRises_ = 0;
};
