// The program's entry: platform start-up, then the modules in order (tag
// tables, counter), then the driver. Arguments are ignored.
#include "Errors.h"
#include "Startup.h"
#include "TagBench.h"
#include "uConsts.h"
#include "uLomixV6.h"

static void StartModulesAndRun() {
  BuildTagTables();
  InitCounter();
  RunBenchmark();
}

int main() {
  plat::StartPlatform();
  return plat::RunReportingErrors(StartModulesAndRun);
}
