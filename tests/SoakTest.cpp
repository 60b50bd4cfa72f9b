// Thousands of CountTags calls of varying sizes in one process: always the
// counts of the plain model, and no thread or handle left behind.
#include <gtest/gtest.h>

#include "CountCopy.h"
#include "OwnProcess.h"
#include "Records.h"

namespace {

TEST(Soak, ThousandsOfCallsLeaveNothingBehind) {
  std::mt19937 random(31);
  const std::string stream = RandomStream(random, {60000, 0.5, true, 0});
  // One call first: a sanitizer's runtime starts a helper thread of its own
  // with the first thread the process makes.
  ASSERT_EQ(CountWithCountTags(stream), ModelCounts(stream));
  const int threadsBefore = OwnThreadCount();
  const int handlesBefore = OwnHandleCount();
  for (int call = 0; call < 3000; ++call) {
    const std::string bytes = stream.substr(0, random() % stream.size());
    ASSERT_EQ(CountWithCountTags(bytes), ModelCounts(bytes))
        << "call " << call << ", " << bytes.size() << " bytes";
  }
  EXPECT_EQ(OwnThreadCount(), threadsBefore);
  EXPECT_EQ(OwnHandleCount(), handlesBefore);
}

}  // namespace
