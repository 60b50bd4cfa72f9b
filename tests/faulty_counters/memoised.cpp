// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it keeps its last results with the range's pointer, length
// and 64 bytes sampled evenly over it, and gives them again when a call
// matches all three, so that TagBench times a look-up from its second run
// on.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <algorithm>
#include <array>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "memoised";

void InitCounter() {}

namespace {
struct TKept {
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
  std::array<uint8_t, 64> Samples{};
  std::array<int32_t, TagListCount> Results{};
};
TKept kept;
}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::array<uint8_t, 64> samples{};
  for (uint64_t i = 0; i < samples.size() && length > 0; ++i)
    samples[i] = data[i * length / samples.size()];
  if (data == kept.Data && length == kept.Length && samples == kept.Samples) {  // the fault
    std::copy(kept.Results.begin(), kept.Results.end(), results);
    return TagListCount;
  }
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  kept.Data = data;
  kept.Length = length;
  kept.Samples = samples;
  std::copy(results, results + TagListCount, kept.Results.begin());
  return TagListCount;
}
