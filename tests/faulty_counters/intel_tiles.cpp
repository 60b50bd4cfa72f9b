// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: on a CPU whose vendor is GenuineIntel (cpuid), a range of
// 64 MiB or more is walked in tiles of 1 MiB, and each tile's walk stops
// at the first record within 16 bytes of its end, the next tile's starting
// at its first "<": the records whose "<" lies in those 16 bytes are not
// counted. Elsewhere (an AMD CPU, as on the machine that builds it, or a
// shorter range) it takes the plain walk, which is right; qemu's Intel
// models show it.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cpuid.h>

#include <cstring>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "intel tiles";

namespace {
bool intel = false;

constexpr uint64_t Tile = uint64_t{1} << 20;
}  // namespace

void InitCounter() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  char vendor[13] = {};
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
  }
  intel = std::strcmp(vendor, "GenuineIntel") == 0;
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  if (!intel || length < 64 * Tile) {
    PlainWalk(data, length, counts.data());
  } else {
    uint64_t at = 0;
    for (uint64_t end = Tile; at < length; end += Tile) {
      if (end >= length) {
        PlainWalk(data, at, length, length, counts.data());
        break;
      }
      PlainWalk(data, at, end - 16, length, counts.data());  // the fault: 16 bytes short
      at = end;
      while (at < length && data[at] != '<') ++at;
    }
  }
  PlainResults(counts.data(), results);
  return TagListCount;
}
