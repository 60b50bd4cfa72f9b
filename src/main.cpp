// The program's entry: platform start-up, then the modules in order (tag
// tables, the counter the build chose), then the driver. Arguments are
// ignored.
#include "Counter.h"
#include "Errors.h"
#include "Startup.h"
#include "TagBench.h"
#include "uConsts.h"

static void StartModulesAndRun() {
  BuildTagTables();
  InitCounter();
  RunBenchmark();
}

int main() {
  plat::StartPlatform();
  return plat::RunReportingErrors(StartModulesAndRun);
}
