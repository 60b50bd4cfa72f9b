// The high-resolution monotonic counter used to time the runs.
#pragma once

#include <cstdint>

namespace plat {

// The counter's current reading; it never goes back.
int64_t PerformanceCounter();

// The counter's readings per second (always positive).
int64_t PerformanceFrequency();

}  // namespace plat
