// The counter suite's entry: the platform's start-up and the modules' in
// the program's order (so that a counter finds the process as TagBench
// gives it, SIGPIPE ignored on POSIX), the counter's banner texts as two
// lines "counter author: AUTHOR" and "counter version: VERSION" on
// standard output (for scripts: a line each, so that no text of the
// author's can be split wrong), then the cases, stopping at the first
// fault. Not here: the cases (CounterSuite.cpp) and their checks
// (CounterRun.h).
#include <gtest/gtest.h>

#include <cstdio>

#include "Counter.h"
#include "CounterRun.h"
#include "Startup.h"
#include "uConsts.h"

static const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

int main(int argc, char** argv) {
  plat::StartPlatform();
  // Before InitGoogleTest, so that --gtest_fail_fast=0 still runs every case.
  GTEST_FLAG_SET(fail_fast, true);
  testing::InitGoogleTest(&argc, argv);
  std::printf("counter author: %s\ncounter version: %s\n", Shown(CounterAuthor),
              Shown(CounterVersion));
  std::fflush(stdout);
  BuildTagTables();
  KeepTagTables();
  StartFaultReporting();
  InitCounterWatched();
  const int status = RUN_ALL_TESTS();
  StopFaultReporting();
  return status;
}
