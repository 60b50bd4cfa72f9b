// A correct counter for tests/check_counter_test.py, which check_counter.py
// must accept: a static table of 16 MiB, built by InitCounter, gives the
// tag of the three bytes after each "<" that reaches the count (the tag
// of the key in the first two; the third only spreads the table). Not a
// counter to time.
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "16 MiB table";

namespace {

// The tag's index + 1 by three bytes, 0 for none.
uint8_t tagOfBytes[1 << 24];

}  // namespace

void InitCounter() {
  for (uint32_t bytes = 0; bytes < (1u << 24); ++bytes) {
    const uint8_t two[2] = {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8)};
    const uint16_t key = KeyAt(two);
    for (int tag = 0; tag < TagListCount; ++tag) {
      if (TagKeys[tag] == key) tagOfBytes[bytes] = static_cast<uint8_t>(tag + 1);
    }
  }
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  int32_t counts[TagListCount + 1] = {};
  for (uint32_t at = 0; ReachesCount(at, length); ++at) {
    if (data[at] != '<') continue;
    const uint32_t bytes = data[at + 1] | data[at + 2] << 8 | uint32_t{data[at + 3]} << 16;
    ++counts[tagOfBytes[bytes]];
  }
  for (int tag = 0; tag < TagListCount; ++tag) results[tag] = counts[tag + 1];
  return TagListCount;
}
