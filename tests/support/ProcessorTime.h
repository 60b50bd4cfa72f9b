// Test support for the counter suite's watchdog: the processor time the
// process has used, all its threads together. Not here: what the watchdog
// does with it (CounterRun.cpp).
#pragma once

// Seconds of processor time (user and system) used by the process so far:
// GetProcessTimes on Windows, where std::clock gives real time;
// std::clock elsewhere.
double ProcessorSeconds();
