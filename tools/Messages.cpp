// The counts and the progress line.
#include "Messages.h"

#include <algorithm>
#include <cstdio>

#include "Counter.h"
#include "Terminal.h"

void PrintTotals(const TTagTotals& totals) {
  for (int i = 0; i < TagListCount; ++i) {
    std::printf("%s = %lld\n", TagList[i],
                static_cast<long long>(totals[static_cast<std::size_t>(i)]));
  }
}

std::string SizeNote(uint64_t size) {
  if (size > LargestCountable) return " (TagBench refuses files of 4 GiB or more)";
  // A 32-bit process has 2 GiB of address space on 32-bit Windows, 4 GiB on
  // 64-bit Windows (TagBench.exe is large-address-aware), and needs one
  // block of the file's size.
  if (size > (2ull << 30) - (256ull << 20))
    return " (a 32-bit TagBench.exe loads it only on 64-bit Windows)";
  return "";
}

std::string Plural(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

TProgress::TProgress(const char* what, bool wanted)
    : what_(what), shown_(wanted && ErrorIsTerminal()) {}

void TProgress::Show(const std::string& state) {
  if (!shown_ || state == last_) return;
  last_ = state;
  // Shorter than the terminal is wide: a line that wrapped could not be cleared.
  std::string line = std::string(what_) + ": " + state;
  const std::size_t width = ErrorTerminalWidth();
  if (width > 1) line.resize(std::min(line.size(), width - 1));
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

void TProgress::Clear() {
  if (last_.empty()) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  last_.clear();
}
