// The counter suite's sizes and layouts: the lengths TagBench counts (every
// power of two from 64 bytes and a few bytes either side, multiples of
// 64 KiB and 1 MiB, the largest countable length), one record moved over
// the middle of long ranges where a count is split, buffers shifted through
// the alignments, dense streams of the shortest records and long runs of
// closing records. Each range is written in place into a block allocated
// as TagBench allocates its buffer, and its reference counts are the plain
// reference's of one block of records, times its copies, plus those of the
// rest. The cases past 64 MiB run only where LargeCases() says so (the
// release builds of check_counter.py), or the few that LongRanges() asks
// for (its Windows builds and emulated CPUs); sanitizer builds, where a
// counter runs many times slower, keep the others up to about 4 MiB.
// Not here: the short and malformed cases (CounterSuite.cpp), the calls'
// checks (CounterRun.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Counter.h"
#include "CounterRun.h"
#include "InPlace.h"
#include "Records.h"

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = KiB * KiB;

// TagData gen's records of exactly length bytes (5 or more).
std::string GenRecords(uint64_t length, uint64_t seed, bool finalEnd) {
  TGenOptions options;
  options.Size = length;
  options.Seed = seed;
  options.Mix = TTagMix::Html;
  options.Ends = TLineEnds::Random;
  options.Closing = 0.4;
  options.FinalEnd = finalEnd;
  return GeneratedRecords(options);
}

// The block whose copies fill the long ranges: its size is no power of two.
const std::string& CopiedBlock() {
  static const std::string block = GenRecords(MiB + 4099, 3, true);
  return block;
}

const TTagCounts& CopiedBlockCounts() {
  static const TTagCounts counts = ModelCounts(CopiedBlock());
  return counts;
}

// Writes well-formed records of exactly length bytes (5 or more) to range:
// copies of the block, then TagData gen's records of the rest, the last
// one without its line end at odd lengths. Returns the reference's counts.
TTagCounts FillRecords(uint8_t* range, uint64_t length) {
  const std::string& block = CopiedBlock();
  uint64_t copies = length / block.size();
  if (copies > 0 && length - copies * block.size() < 5) --copies;  // no record is that short
  for (uint64_t copy = 0; copy < copies; ++copy)
    std::memcpy(range + copy * block.size(), block.data(), block.size());
  const uint64_t rest = length - copies * block.size();
  TTagCounts counts{};
  if (rest > 0) {
    const std::string last = GenRecords(rest, length, length % 2 == 0);
    std::memcpy(range + copies * block.size(), last.data(), last.size());
    counts = ModelCounts(last);
  }
  for (std::size_t i = 0; i < counts.size(); ++i)
    counts[i] += static_cast<int32_t>(copies) * CopiedBlockCounts()[i];
  return counts;
}

std::string Power(uint64_t length) {
  for (int exponent = 6; exponent <= 32; ++exponent) {
    const int64_t delta =
        static_cast<int64_t>(length) - static_cast<int64_t>(uint64_t{1} << exponent);
    if (delta >= -3 && delta <= 3) {
      const std::string sign = delta < 0 ? "-" : "+";
      return " (2^" + std::to_string(exponent) +
             (delta == 0 ? "" : " " + sign + " " + std::to_string(delta < 0 ? -delta : delta)) +
             ")";
    }
  }
  return "";
}

// The ranges past 16 MiB share one block, allocated once at the largest of
// their lengths as TagBench allocates its buffer: each range is its first
// bytes, the copies of the copied block kept from the ranges before and
// only the rest written anew. A read past such a range reads more records,
// which count.
class TSharedBlock {
 public:
  explicit TSharedBlock(uint64_t largest) : block_(0, MemorySize(largest)) {}

  uint8_t* Range() const { return block_.Range(); }

  // The bytes of the last range that the ranges before it wrote.
  uint64_t Reused() const { return reused_; }

  TTagCounts Fill(uint64_t length) {
    const std::size_t size = CopiedBlock().size();
    uint64_t copies = length / size;
    if (length - copies * size < 5) --copies;
    reused_ = std::min(kept_, copies) * size;
    for (; kept_ < copies; ++kept_) std::memcpy(Range() + kept_ * size, CopiedBlock().data(), size);
    const uint64_t rest = length - copies * size;
    const std::string last = GenRecords(rest, length, length % 2 == 0);
    std::memcpy(Range() + copies * size, last.data(), last.size());
    kept_ = copies;  // the rest overwrote the copy after them
    TTagCounts counts = ModelCounts(last);
    for (std::size_t i = 0; i < counts.size(); ++i)
      counts[i] += static_cast<int32_t>(copies) * CopiedBlockCounts()[i];
    return counts;
  }

 private:
  TRangeBlock block_;
  uint64_t kept_ = 0;
  uint64_t reused_ = 0;
};

std::string RecordsCase(uint64_t length) {
  return "records of " + std::to_string(length) + " bytes" + Power(length);
}

// The records of one length, made once and counted at each shift: ending
// their block where AddressSanitizer sees a read past them, else before
// guard records, which such a read counts.
bool RecordsInPlace(uint64_t length, const std::vector<std::size_t>& shifts = {0}) {
  std::string records(MemorySize(length), '\0');
  const TTagCounts reference = FillRecords(reinterpret_cast<uint8_t*>(records.data()), length);
  const auto fill = [&](uint8_t* range) {
    std::memcpy(range, records.data(), records.size());
    return reference;
  };
  for (const std::size_t shift : shifts) {
    if (!CountsInPlace(RecordsCase(length), length, shift, !ReadsPastSeen(), fill)) return false;
  }
  return true;
}

constexpr uint64_t Shared = 16 * MiB;  // longer ranges share one block

std::vector<uint64_t> TestedSizes() {
  std::vector<uint64_t> sizes;
  const int largest = LargeCases() ? 31 : 22;
  for (int exponent = 6; exponent <= largest; ++exponent) {
    const int64_t reach = exponent <= 16 ? 3 : (exponent <= 22 ? 1 : 0);
    for (int64_t delta = -reach; delta <= reach; ++delta)
      sizes.push_back(static_cast<uint64_t>(static_cast<int64_t>(uint64_t{1} << exponent) + delta));
  }
  for (const uint64_t multiple : {3 * 64 * KiB, 17 * 64 * KiB, 3 * MiB, 5 * MiB})
    sizes.push_back(multiple);
  if (LargeCases()) {
    sizes.push_back(24 * MiB + 1);
    sizes.push_back(100 * MiB);
    sizes.push_back(LargestCountable);  // past 2^31, the most TagBench counts
  }
  return sizes;
}

TEST(CounterSizes, PowersOfTwoAndAroundThemMultiplesAndTheLargest) {
  std::vector<uint64_t> shared;
  for (const uint64_t length : TestedSizes()) {
    if (length > Shared) {
      shared.push_back(length);
    } else if (!RecordsInPlace(length)) {
      return;
    }
  }
  if (shared.empty()) return;
  // Longest last, so that each copy of the block is written once.
  std::sort(shared.begin(), shared.end());
  try {
    TSharedBlock block(*std::max_element(shared.begin(), shared.end()));
    for (const uint64_t length : shared) {
      const TTagCounts reference = block.Fill(length);
      const uint64_t reused = block.Reused();
      const TDescribe describe = [length, reused] {
        return RecordsCase(length) + (reused > 0 ? ", its first " + std::to_string(reused) +
                                                       " bytes written by the cases before"
                                                 : "");
      };
      if (!SameCounts(describe,
                      CountWatched(describe, block.Range(), static_cast<uint32_t>(length)),
                      reference))
        return;
    }
  } catch (const std::bad_alloc&) {
    // A 32-bit build: each range in a block of its own, as far as they fit.
    for (const uint64_t length : shared) {
      if (!CountsInPlace(RecordsCase(length), length, 0, false,
                         [length](uint8_t* range) { return FillRecords(range, length); }))
        return;
    }
  }
}

TEST(CounterSizes, LongRangesThroughTheAlignments) {
  if (!RecordsInPlace(MiB + 7, {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 48, 63})) return;
  // The sanitizer builds keep the shortest of the long ones.
  std::vector<uint64_t> lengths = {2 * MiB + 1};
  if (!Sanitized()) lengths.push_back(4 * MiB);
  if (LargeCases()) lengths.push_back(64 * MiB + 3);
  for (const uint64_t length : lengths) {
    if (!RecordsInPlace(length, {1, 33, 63})) return;
  }
}

// The long ranges that a build without the largest cases is asked for
// (LongRanges()), each in a block of its own. Where the block cannot be
// had (a 32-bit address space), the case says so and steps down by a
// quarter, down to 64 MiB.
TEST(CounterSizes, TheLongRangesAskedFor) {
  for (const uint64_t asked : LongRanges()) {
    for (uint64_t length = asked;; length -= length / 4) {
      try {
        const TRangeBlock block(0, MemorySize(length));
        const TTagCounts reference = FillRecords(block.Range(), length);
        const TDescribe describe = [length, asked] {
          return RecordsCase(length) +
                 (length != asked ? " (" + std::to_string(asked) + " could not be had)" : "");
        };
        if (!SameCounts(describe,
                        CountWatched(describe, block.Range(), static_cast<uint32_t>(length)),
                        reference))
          return;
        break;
      } catch (const std::bad_alloc&) {
        std::printf("note: no block of %llu bytes here\n", static_cast<unsigned long long>(length));
        if (length - length / 4 < 64 * MiB) break;
      }
    }
  }
}

// One record with its "<" at every offset near the middle of long ranges
// of records: the split of a two-thread count lands on it, before it or
// after it. Its line end "p>" looks like the end of a tag.
TEST(CounterSizes, OneRecordAtEveryOffsetNearTheMiddleOfLongRanges) {
  const std::string record = Record("<p>", false, "p>");
  const std::string unit = Record("<strong>") + Record("<strong>", true);  // 21 bytes
  const auto strong = static_cast<std::size_t>(TagIndex("<strong>"));
  std::vector<uint64_t> lengths = {64 * KiB, MiB, 2 * MiB, 2 * MiB + 1};
  if (!Sanitized()) lengths.push_back(4 * MiB);
  if (LargeCases()) lengths.push_back(64 * MiB);
  for (const uint64_t length : lengths) {
    const uint64_t reach = length <= 4 * MiB ? 8 : 2;
    for (uint64_t at = length / 2 - reach; at <= length / 2 + reach; ++at) {
      // Units on either side, and records of 21 to 41 bytes next to them.
      const uint64_t before = at / unit.size() - 1;
      const uint64_t after = (length - at - record.size()) / unit.size() - 1;
      const std::string head = Filler(static_cast<std::size_t>(at - before * unit.size()));
      const std::string tail =
          Filler(static_cast<std::size_t>(length - at - record.size() - after * unit.size()));
      const std::string what = "<p> at offset " + std::to_string(at) + " of " +
                               std::to_string(length) + " bytes of records" + Power(length);
      const auto fill = [&](uint8_t* range) {
        FillRepeated(range, unit, before, head + record);
        FillRepeated(range + at + record.size(), unit, after, tail);
        TTagCounts counts = ModelCounts(head + record);
        const TTagCounts tailCounts = ModelCounts(tail);
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += tailCounts[i];
        counts[strong] += static_cast<int32_t>(before + after);
        return counts;
      };
      if (!CountsInPlace(what, length, 0, true, fill)) return;
    }
  }
}

// The shortest records of one tag, more of them than 16-bit tallies hold
// in any window, and in the largest cases more than a float counts (2^24).
TEST(CounterSizes, DenseShortestRecords) {
  const uint64_t count = LargeCases() ? (uint64_t{1} << 24) + 3 : 70000;
  for (const char* tag : {"<p>", "<a>"}) {
    const std::string record = Record(tag);
    const std::string what = std::to_string(count) + " " + tag + " records in a row";
    const auto fill = [&](uint8_t* range) {
      FillRepeated(range, record, count, "");
      return Counts({{tag, static_cast<int32_t>(count)}});
    };
    if (!CountsInPlace(what, count * record.size(), 0, true, fill)) return;
  }
}

// A long run of closing records, then an opening one: a look-ahead over
// the run must not go quadratic.
TEST(CounterSizes, LongRunOfClosingRecords) {
  const uint64_t count = LargeCases() ? 4 * MiB / 8 : 64 * KiB / 8;
  const std::string closing = Record("<div>", true), last = Record("<div>");
  const std::string what = std::to_string(count) + " closing <div> records, then an opening one";
  const auto fill = [&](uint8_t* range) {
    FillRepeated(range, closing, count, last);
    return Counts({{"<div>", 1}});
  };
  CountsInPlace(what, count * closing.size() + last.size(), 0, true, fill);
}

}  // namespace
