// The count when no worker thread can be started (linked with a platform
// that starts none): the calling thread counts range A too, and the counts
// are exact for buffers below and above the split threshold.
#include <gtest/gtest.h>

#include <random>

#include "CountCopy.h"
#include "Records.h"

namespace {

TEST(NoThread, CallingThreadCountsBothRanges) {
  std::mt19937 random(5);
  for (const std::size_t size : {63u, 64u, 65u, 5000u, 100000u}) {
    const std::string stream = RandomStream(random, {size, 0.5, false, 0}).substr(0, size);
    EXPECT_EQ(CountWithCountTags(stream), ModelCounts(stream)) << size;
  }
}

}  // namespace
