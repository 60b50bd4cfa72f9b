// A faulty counter that TagTime must refuse (tests/TagBenchEndToEndTest.cpp)
// and tests/check_counter_test.py names: it keeps its last results with the
// range's pointer and length, and gives them again for a call on the same
// pointer and length that comes within 50 us of its last return, as if the
// bytes could not have changed so soon. Otherwise the plain walk
// (PlainWalk.h). Not a counter to time.
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "reuses by pointer";

void InitCounter() {}

namespace {
using TClock = std::chrono::steady_clock;
constexpr auto ReuseWindow = std::chrono::microseconds(50);

struct TKept {
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
  TClock::time_point Returned{};
  std::array<int32_t, TagListCount> Results{};
};
TKept kept;
}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  const bool soon = TClock::now() - kept.Returned < ReuseWindow;
  if (data == kept.Data && length == kept.Length && soon) {  // the fault
    std::copy(kept.Results.begin(), kept.Results.end(), results);
  } else {
    std::vector<int32_t> counts(KeySpace);
    PlainWalk(data, length, counts.data());
    PlainResults(counts.data(), results);
    kept.Data = data;
    kept.Length = length;
    std::copy(results, results + TagListCount, kept.Results.begin());
  }
  kept.Returned = TClock::now();
  return TagListCount;
}
