// Deterministic generator of well-formed tag records: the same options give
// the same bytes on every machine (own generator and integer arithmetic, no
// library distributions). Covers the tag mix, the share of closing records,
// the two trailing bytes, a last record without them and an exact file size.
// Not covered: where the bytes go (the sink's job) and reading them back
// (RecordCheck.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "RecordFormat.h"

enum class TTagMix { Uniform, Html };
enum class TLineEnds { CrLf, Random };

struct TGenOptions {
  uint64_t Size = 64ull << 20;  // the output is exactly this long (see GenSizeProblem)
  uint64_t Seed = 1;
  double Closing = 0.5;  // share of closing records, 0 to 1
  TTagMix Mix = TTagMix::Uniform;
  TLineEnds Ends = TLineEnds::CrLf;
  bool FinalEnd = true;  // false: the last record has no trailing bytes
};

// Relative frequency of each tag's start tags in the html mix, TagList order.
extern const uint32_t HtmlMixWeights[TagListCount];

// SplitMix64: small, fast and fully specified.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, bound) by multiply-shift of 32 random bits.
  static uint32_t Scaled(uint32_t bits, uint32_t bound) {
    return static_cast<uint32_t>((uint64_t{bits} * bound) >> 32);
  }

 private:
  uint64_t state_;
};

// Empty when records can fill exactly options.Size bytes (0 is an empty
// file), else a one-line reason.
std::string GenSizeProblem(const TGenOptions& options);

// Writes exactly options.Size bytes of records through sink in chunks of
// about 1 MiB, reports progress as bytes written, and returns the opening
// records TagBench will count per tag. Writes nothing when GenSizeProblem
// reports a problem.
TTagTotals GenerateRecords(const TGenOptions& options,
                           const std::function<void(std::string_view)>& sink,
                           const std::function<void(uint64_t)>& progress = {});
