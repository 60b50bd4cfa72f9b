// The process's processor time. The contract: ProcessorTime.h.
#include "ProcessorTime.h"

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <ctime>
#endif

#ifdef _WIN32
// Adds up the kernel and user time of the whole process and gives it in seconds, from
// GetProcessTimes on Windows and std::clock elsewhere; a failed Windows query gives 0.
double ProcessorSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& time) {
    // The halves join as an integer: high 1, low 0 is 4294967296 ticks, about 429.5 s.
    return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 1e7;  // in units of 100 ns
}
#else
double ProcessorSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
#endif
