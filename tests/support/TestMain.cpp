// Test entry: the modules' start-up in the program's order, then the tests.
// Built twice: for suites that link a counter (TB_TEST_STARTS_COUNTER=1),
// whose start-up follows the tag tables', and for those that link none.
#include <gtest/gtest.h>

#include "uConsts.h"
#if TB_TEST_STARTS_COUNTER
#include "Counter.h"
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  BuildTagTables();
#if TB_TEST_STARTS_COUNTER
  InitCounter();
#endif
  return RUN_ALL_TESTS();
}
