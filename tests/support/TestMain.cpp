// Test entry: the modules' start-up in the program's order, then the tests.
#include <gtest/gtest.h>

#include "uConsts.h"
#include "uLomixV6.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  BuildTagTables();
  InitCounter();
  return RUN_ALL_TESTS();
}
