// The monotonic clock in nanoseconds.
#include <time.h>

#include "../Clock.h"

namespace plat {

int64_t PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t PerformanceFrequency() { return 1000000000; }

}  // namespace plat
