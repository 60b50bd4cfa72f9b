// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it walks a range in parts of 1 KiB and numbers them with a
// 16-bit counter, which from 64 MiB on (65,536 parts) wraps before it
// reaches their count: the loop never ends. Only the release builds'
// largest cases are that long.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "hang from 64 MiB";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint32_t Part = 1024;
  std::vector<int32_t> counts(KeySpace);
  uint64_t at = 0;
  for (uint16_t part = 0; part < length / Part; ++part)  // the fault: 16 bits
    at = PlainWalk(data, at, (uint64_t{part} + 1) * Part, length, counts.data());
  PlainWalk(data, at, length, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
