// The program's entry: platform start-up, then the modules in order (tag
// tables, the counter the build chose), then the driver. Arguments are
// ignored. Built twice: TagBench, and TagTime (TAGBENCH_RUN_TIMES), whose
// report ends with each run's time in nanoseconds.
#include "Counter.h"
#include "Errors.h"
#include "Startup.h"
#include "TagBench.h"
#include "uConsts.h"

static void StartModulesAndRun() {
  BuildTagTables();
  InitCounter();
#if defined(TAGBENCH_RUN_TIMES)
  RunBenchmark(TReportKind::ReportAndRunTimes);
#else
  RunBenchmark(TReportKind::Report);
#endif
}

int main() {
  plat::StartPlatform();
  return plat::RunReportingErrors(StartModulesAndRun);
}
