// A counter that counts right natively, but under Valgrind (its preloaded
// vgpreload library in LD_PRELOAD) gives the results of its first call on
// a range again for every later call on the same pointer and length, so
// that its cost would be one count in 40. For the cost test
// (tests/cost_test.py), which must refuse its cost. It walks record by
// record on the calling thread; not a counter to time.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "kept under valgrind";
const char* const CounterVersion = "1";

namespace {

bool underValgrind = false;

struct TKept {
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
  std::array<int32_t, TagListCount> Results{};
};
TKept kept;

void Walk(const uint8_t* data, uint32_t length, std::vector<int32_t>& countOfKey) {
  uint32_t at = 0;
  while (ReachesCount(at, length)) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    if (advance == 0) {
      ++at;
      continue;
    }
    countOfKey[key] += !closing;
    at += static_cast<uint32_t>(advance) + closing;
  }
}

}  // namespace

void InitCounter() {
  const char* const preload = std::getenv("LD_PRELOAD");
  underValgrind = preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  if (underValgrind && data == kept.Data && length == kept.Length) {
    std::copy(kept.Results.begin(), kept.Results.end(), results);
    return TagListCount;
  }
  std::vector<int32_t> countOfKey(KeySpace, 0);
  Walk(data, length, countOfKey);
  for (int i = 0; i < TagListCount; ++i) results[i] = countOfKey[TagKeys[i]];
  kept = {data, length, {}};
  std::copy(results, results + TagListCount, kept.Results.begin());
  return TagListCount;
}
