// The counter suite's long ranges in the shapes TagBench counts: both tag
// mixes (uniform and html), both kinds of line ends (CR LF and random),
// closing shares from none to nearly all, TagData gen's default file,
// files whose first megabytes hold no closing record, and long runs of one
// record of every tag, opening and closing. The mixes, line ends and
// closing shares are drawn from the suite's seed (CounterSeed, named in
// their fault lines); the default file, the opening-only starts and the
// runs are fixed. The ranges are 64 MiB where LargeCases() says so and
// about 2 MiB elsewhere (sanitizer builds are many times slower); each is
// copies of one block of records and a rest, so that the reference reads
// the block once. Not here: the lengths and layouts (CounterSizes.cpp), the
// short and malformed cases (CounterSuite.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Counter.h"
#include "CounterRun.h"
#include "InPlace.h"
#include "Records.h"

namespace {

constexpr uint64_t MiB = 1 << 20;

// More than 1 MiB also in the shorter builds.
uint64_t ShapeLength() { return LargeCases() ? 64 * MiB : 2 * MiB + 5; }

// A block of records and the reference's counts of it.
struct TBlock {
  std::string Bytes;
  TTagCounts Counts;
};

TBlock MakeBlock(const TGenOptions& options) {
  TBlock block{GeneratedRecords(options), {}};
  block.Counts = ModelCounts(block.Bytes);
  return block;
}

// Writes a range from its start on and adds up the reference's counts of
// what it wrote.
class TRangeWriter {
 public:
  TRangeWriter(uint8_t* range, uint64_t length) : range_(range), length_(length) {}

  // Copies of block as far as end, leaving no 1 to 4 bytes (no record is
  // that short) before the end of the range.
  void Copies(const TBlock& block, uint64_t end) {
    const std::size_t size = block.Bytes.size();
    uint64_t copies = (end - at_) / size;
    const auto shortGap = [&] {
      const uint64_t gap = length_ - at_ - copies * size;
      return gap > 0 && gap < 5;
    };
    while (copies > 0 && shortGap()) --copies;
    for (uint64_t copy = 0; copy < copies; ++copy, at_ += size)
      std::memcpy(range_ + at_, block.Bytes.data(), size);
    for (std::size_t i = 0; i < counts_.size(); ++i)
      counts_[i] += static_cast<int32_t>(copies) * block.Counts[i];
  }

  // Records drawn for options up to the end of the range.
  void Rest(TGenOptions options) {
    options.Size = length_ - at_;
    if (options.Size == 0) return;
    const std::string rest = GeneratedRecords(options);
    std::memcpy(range_ + at_, rest.data(), rest.size());
    const TTagCounts counts = ModelCounts(rest);
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += counts[i];
    at_ = length_;
  }

  const TTagCounts& Counts() const { return counts_; }

 private:
  uint8_t* range_;
  uint64_t length_;
  uint64_t at_ = 0;
  TTagCounts counts_{};
};

std::string Share(double closing) {
  const auto tenths = static_cast<long>(closing * 1000 + 0.5);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += '.' + std::to_string(tenths % 10);
  return text + " % closing";
}

std::string Shape(const TGenOptions& options) {
  return std::string(options.Mix == TTagMix::Uniform ? "uniform" : "html") + " tag mix, " +
         (options.Ends == TLineEnds::CrLf ? "CR LF" : "random line ends") + ", " +
         Share(options.Closing);
}

TEST(CounterShapes, BothTagMixesBothLineEndsAndClosingSharesFromNoneToNearlyAll) {
  TRandom random(CounterSeed());
  const uint64_t length = ShapeLength();
  for (const TTagMix mix : {TTagMix::Uniform, TTagMix::Html}) {
    for (const TLineEnds ends : {TLineEnds::CrLf, TLineEnds::Random}) {
      for (const int share : {0, -1, 999}) {  // per mille, -1: drawn from 50 to 950
        TGenOptions options;
        options.Mix = mix;
        options.Ends = ends;
        const uint64_t drawn = 50 + random.Next() % 901;
        options.Closing = (share < 0 ? static_cast<double>(drawn) : share) / 1000;
        options.Size = MiB + 1 + random.Next() % (64 * 1024);  // no power of two
        options.Seed = random.Next();
        const TBlock block = MakeBlock(options);
        options.Seed = random.Next();
        options.FinalEnd = random.Next() % 2 == 0;
        const std::string what = Shape(options) + ": " + std::to_string(length) +
                                 " bytes of records, copies of a block of " +
                                 std::to_string(block.Bytes.size()) + " bytes and a rest" +
                                 (options.FinalEnd ? "" : " without its last line end") +
                                 SeedNote();
        const auto fill = [&](uint8_t* range) {
          TRangeWriter writer(range, length);
          writer.Copies(block, length);
          writer.Rest(options);
          return writer.Counts();
        };
        if (!CountsInPlace(what, length, 0, !ReadsPastSeen(), fill)) return;
      }
    }
  }
}

// TagData gen's defaults (64 MiB of the uniform mix, CR LF, half of the
// records closing), written straight into the range.
TEST(CounterShapes, TagDataGenDefaultFile) {
  TGenOptions options;
  if (!LargeCases()) options.Size = ShapeLength();
  const std::string what =
      LargeCases() ? "TagData gen's default file (" + std::to_string(options.Size) + " bytes)"
                   : "TagData gen's default records, " + std::to_string(options.Size) + " bytes";
  const auto fill = [&](uint8_t* range) {
    uint64_t at = 0;
    GenerateRecords(options, [&](std::string_view chunk) {
      std::memcpy(range + at, chunk.data(), chunk.size());
      at += chunk.size();
    });
    return ModelCounts({reinterpret_cast<const char*>(range), static_cast<std::size_t>(at)});
  };
  CountsInPlace(what, options.Size, 0, !ReadsPastSeen(), fill);
}

// A look at the first bytes must not decide how the rest is read: opening
// records only for the first megabytes, then half of them closing.
TEST(CounterShapes, NoClosingRecordForTheFirstMegabytes) {
  const uint64_t length = ShapeLength();
  const uint64_t head = LargeCases() ? 8 * MiB : MiB + 3;
  for (const TTagMix mix : {TTagMix::Uniform, TTagMix::Html}) {
    TGenOptions options;
    options.Mix = mix;
    options.Ends = mix == TTagMix::Uniform ? TLineEnds::CrLf : TLineEnds::Random;
    options.Closing = 0;
    options.Size = MiB + 3;
    options.Seed = 5;
    const TBlock opening = MakeBlock(options);
    options.Closing = 0.5;
    options.Size = MiB + 4099;
    options.Seed = 6;
    const TBlock mixed = MakeBlock(options);
    options.Seed = 7;
    const auto fill = [&](uint8_t* range) {
      TRangeWriter writer(range, length);
      writer.Copies(opening, head);
      writer.Copies(mixed, length);
      writer.Rest(options);
      return writer.Counts();
    };
    const uint64_t openingBytes = head / opening.Bytes.size() * opening.Bytes.size();
    const std::string what = Shape(options) + " after " + std::to_string(openingBytes) +
                             " bytes of opening records only: " + std::to_string(length) +
                             " bytes of records";
    if (!CountsInPlace(what, length, 0, !ReadsPastSeen(), fill)) return;
  }
}

// One record of each tag many times in a row (as an HTML import has a
// long list's <li> records), then its closing one as many times: more of
// them than 16 bits hold, and in the largest cases more than 20 bits.
TEST(CounterShapes, LongRunsOfOneRecordOfEveryTagOpeningAndClosing) {
  const uint64_t count = LargeCases() ? (uint64_t{1} << 20) + 1 : 70001;
  for (int tag = 0; tag < TagListCount; ++tag) {
    const std::string_view ends = tag % 2 == 0 ? "\r\n" : "x>";
    const std::string opening = Record(TagList[tag], false, ends);
    const std::string closing = Record(TagList[tag], true, ends);
    const uint64_t length = count * (opening.size() + closing.size());
    const std::string what = std::to_string(count) + " " + TagList[tag] +
                             " records in a row, then as many closing ones (" +
                             (tag % 2 == 0 ? "CR LF" : "line ends \"x>\"") + ")";
    const auto fill = [&](uint8_t* range) {
      FillRepeated(range, opening, count, "");
      FillRepeated(range + count * opening.size(), closing, count, "");
      TTagCounts counts{};
      counts[static_cast<std::size_t>(tag)] = static_cast<int32_t>(count);
      return counts;
    };
    if (!CountsInPlace(what, length, 0, !ReadsPastSeen(), fill)) return;
  }
}

}  // namespace
