// A correct counter for tests/check_counter_test.py, which check_counter.py
// must accept: its version text holds " | " and its author's name letters
// beyond ASCII (UTF-8), which the check reads back from the suite's lines
// as they are. A plain walk otherwise. Not a counter to time.
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "Šárka | Ořechová";
const char* const CounterVersion = "7 | bytes";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  uint64_t at = 0;
  while (ReachesCount(at, length)) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    if (AdvanceTable[key] == 0) {
      ++at;
      continue;
    }
    counts[key] += !closing;
    at += static_cast<uint64_t>(AdvanceTable[key]) + closing;
  }
  for (int tag = 0; tag < TagListCount; ++tag) results[tag] = counts[TagKeys[tag]];
  return TagListCount;
}
