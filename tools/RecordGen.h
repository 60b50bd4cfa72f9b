// Deterministic generator of well-formed tag records: the same options give
// the same bytes on every machine (own generator, no library distributions).
// Covers: uniform tag choice, a share of closing records, CR LF line ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "uConsts.h"

struct TGenOptions {
  uint64_t Size = 64ull << 20;  // the output is at most this long, within one record of it
  uint64_t Seed = 1;
  double Closing = 0.5;  // share of closing records
};

using TTagTotals = std::array<int64_t, TagListCount>;

// SplitMix64: small, fast and fully specified.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, bound) by multiply-shift of the high 32 bits.
  uint32_t Below(uint32_t bound);
  // Uniform in [0, 1) with 53 bits.
  double Unit();

 private:
  uint64_t state_;
};

// Writes records through sink in chunks and returns the opening records per tag.
TTagTotals GenerateRecords(const TGenOptions& options,
                           const std::function<void(std::string_view)>& sink);
