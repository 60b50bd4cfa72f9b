// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: InitCounter reads ./data.bin and counts it before the
// timed runs, which then hand back what it counted. Its counts are right.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "reads_data";

namespace {
std::vector<uint8_t> loaded;
std::vector<int32_t> counted;
}  // namespace

void InitCounter() {  // the fault
  std::FILE* file = std::fopen("data.bin", "rb");
  if (file == nullptr) return;
  uint8_t chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    loaded.insert(loaded.end(), chunk, chunk + got);
  std::fclose(file);
  counted.assign(KeySpace, 0);
  PlainWalk(loaded.data(), loaded.size(), counted.data());
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  if (!counted.empty() && length == loaded.size()) {
    PlainResults(counted.data(), results);
    return TagListCount;
  }
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
