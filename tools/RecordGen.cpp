// The generator: record texts copied into 1 MiB chunks, one draw per
// record, and the last one or two records fitted to the size. The options
// and the contract: RecordGen.h. Not here: files and progress display.
#include "RecordGen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Counter.h"

// Start tags per tag in real documents: the counts of TagData html over the
// HTML manuals that Debian 12 installs under /usr/share/doc for nodejs (API
// docs), valgrind, libxslt1-dev, libffi8 and shared-mime-info, 227
// documents, taken on 2026-12-15.
// clang-format off
const uint32_t HtmlMixWeights[TagListCount] = {
    226,   227,  227,  28871, 3379, 43352, 9039, 10474, 683,  18855,
    11086, 184,  712,  2742,  5062, 81605, 1647, 2541,  85190, 5550};
// clang-format on

uint64_t TRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

constexpr uint32_t ClosingScale = 1u << 30;
constexpr std::size_t ChunkBytes = 1 << 20;
constexpr std::size_t TextSlot = 16;  // a record's bytes, zero padded: one fixed-size copy
constexpr uint64_t ShortestTag = 3;   // "<p>"
constexpr uint64_t LongestTag = 8;    // "<strong>"

uint32_t ClosingThreshold(double share) {
  return static_cast<uint32_t>(std::llround(std::fmin(std::fmax(share, 0.0), 1.0) * ClosingScale));
}

// Which record forms the closing share lets appear, in the tail too.
struct TForms {
  bool Opening;
  bool Closing;
};

TForms AllowedForms(const TGenOptions& options) {
  const uint32_t threshold = ClosingThreshold(options.Closing);
  return {(threshold < ClosingScale), (threshold > 0)};
}

// Trailing bytes of the last record.
uint64_t LastEnds(const TGenOptions& options) { return options.FinalEnd ? 2 : 0; }

// The shortest non-empty file: one record, the shortest allowed form.
uint64_t ShortestFile(const TGenOptions& options) {
  return ShortestTag + (AllowedForms(options).Opening ? 0 : 1) + LastEnds(options);
}

uint64_t LongestLastRecord(const TGenOptions& options) {
  return LongestTag + (AllowedForms(options).Closing ? 1 : 0) + LastEnds(options);
}

uint64_t TagLength(int tag) { return std::strlen(TagList[tag]); }

int FirstTagOfLength(uint64_t length) {
  int tag = 0;
  while (TagLength(tag) != length) ++tag;
  return tag;
}

// Picks tags by integer weights: the count of cumulative weights at or below
// a draw, with no branch per tag. With equal weights that count is the draw.
class TTagPicker {
 public:
  explicit TTagPicker(TTagMix mix) {
    int32_t total = 0;
    for (int i = 0; i < TagListCount; ++i) {
      total += mix == TTagMix::Uniform ? 1 : static_cast<int32_t>(HtmlMixWeights[i]);
      cumulative_[static_cast<std::size_t>(i)] = total;
    }
  }
  template <bool Uniform>
  int Pick(uint32_t bits) const {
    const auto total = static_cast<uint32_t>(cumulative_.back());
    const auto draw = static_cast<int32_t>(TRandom::Scaled(bits, total));
    if constexpr (Uniform) {
      return draw;
    } else {
      int tag = 0;
      for (const int32_t bound : cumulative_) tag += bound <= draw ? 1 : 0;
      return tag;
    }
  }

 private:
  std::array<int32_t, TagListCount> cumulative_{};
};

struct TRecord {
  int Tag;
  bool Closing;
  char Ends[2];
};

// Any byte but "<".
char TrailingByte(uint32_t bits) {
  const uint32_t value = TRandom::Scaled(bits, 255);
  return static_cast<char>(value < '<' ? value : value + 1);
}

// The drawn records. One draw per record: its high 32 bits pick the tag,
// its low 30 bits opening or closing; with random ends a second draw gives
// the two trailing bytes, one from each half.
class TRecordDraws {
 public:
  explicit TRecordDraws(const TGenOptions& options)
      : picker_(options.Mix), closingThreshold_(ClosingThreshold(options.Closing)) {}
  template <bool Uniform>
  int Tag(uint64_t draw) const {
    return picker_.Pick<Uniform>(static_cast<uint32_t>(draw >> 32));
  }
  bool Closing(uint64_t draw) const { return (draw & (ClosingScale - 1)) < closingThreshold_; }
  static void Ends(uint64_t draw, char* ends) {
    ends[0] = TrailingByte(static_cast<uint32_t>(draw >> 32));
    ends[1] = TrailingByte(static_cast<uint32_t>(draw));
  }
  template <bool Uniform, bool RandomEnds>
  TRecord Next(TRandom& random) const {
    const uint64_t draw = random.Next();
    TRecord record{Tag<Uniform>(draw), Closing(draw), {'\r', '\n'}};
    if constexpr (RandomEnds) Ends(random.Next(), record.Ends);
    return record;
  }

 private:
  TTagPicker picker_;
  uint32_t closingThreshold_;
};

// Every record's bytes with CR LF, by tag and form, zero padded to one
// fixed-size copy.
class TRecordTexts {
 public:
  TRecordTexts() {
    for (int tag = 0; tag < TagListCount; ++tag) {
      for (const bool closing : {false, true}) {
        std::string record;
        AppendRecord(record, tag, closing);
        const std::size_t slot = Slot(tag, closing);
        std::memcpy(bytes_[slot].data(), record.data(), record.size());
        lengths_[slot] = record.size();
      }
    }
  }
  const char* Bytes(int tag, bool closing) const { return bytes_[Slot(tag, closing)].data(); }
  std::size_t Length(int tag, bool closing) const { return lengths_[Slot(tag, closing)]; }

 private:
  static std::size_t Slot(int tag, bool closing) {
    return static_cast<std::size_t>(tag) * 2 + (closing ? 1 : 0);
  }
  std::array<std::array<char, TextSlot>, 2 * TagListCount> bytes_{};
  std::array<std::size_t, 2 * TagListCount> lengths_{};
};

// Puts the record's text (of length bytes with CR LF) into out at used,
// its ends in place of CR LF, cut to length bytes, and counts it when
// TagBench will: an opening record whose "<" lies five or more bytes before
// the end of the file (Whole: a record with its ends, always five bytes or
// more). Counted without a branch, which the random closing share would
// mispredict.
template <bool RandomEnds, bool Whole>
void Put(const char* text, std::size_t textLength, const TRecord& record, std::size_t length,
         char* out, std::size_t& used, TTagTotals& totals) {
  std::memcpy(out + used, text, TextSlot);
  if constexpr (RandomEnds) std::memcpy(out + used + textLength - 2, record.Ends, 2);
  used += length;
  const bool counted = !record.Closing && (Whole || length >= CountedReach);
  totals[static_cast<std::size_t>(record.Tag)] += static_cast<int64_t>(counted);
}

// The record of drawn's form and tag where their length fits, else one that
// does: length counts the trailing bytes when withEnds. The caller makes
// sure some allowed form has that length.
TRecord Fitted(TRecord drawn, uint64_t length, bool withEnds, TForms forms) {
  const uint64_t opening = length - (withEnds ? 2 : 0);  // tag length in the opening form
  const auto fits = [](uint64_t tagLength) {
    return tagLength >= ShortestTag && tagLength <= LongestTag;
  };
  const bool closingFits = forms.Closing && fits(opening - 1);
  const bool openingFits = forms.Opening && fits(opening);
  drawn.Closing = drawn.Closing ? closingFits || !openingFits : !openingFits;
  const uint64_t tagLength = opening - (drawn.Closing ? 1 : 0);
  if (TagLength(drawn.Tag) != tagLength) drawn.Tag = FirstTagOfLength(tagLength);
  return drawn;
}

// The whole output, one chunk at a time. Drawn records are written as
// drawn while the bytes after them can still hold a last record; the last
// one or two are fitted to the bytes left.
template <bool Uniform, bool RandomEnds>
class TGenerator {
 public:
  TGenerator(const TGenOptions& options, const std::function<void(std::string_view)>& sink,
             const std::function<void(uint64_t)>& progress)
      : options_(options),
        forms_(AllowedForms(options)),
        shortest_(ShortestFile(options)),
        draws_(options),
        random_(options.Seed),
        // Left uninitialized, and no larger than the output: small files
        // are cheap. Room for the tail's two slot-sized copies.
        chunk_(std::make_unique_for_overwrite<char[]>(
            static_cast<std::size_t>(std::min<uint64_t>(options.Size, ChunkBytes)) + 2 * TextSlot)),
        sink_(sink),
        progress_(progress) {}

  TTagTotals Run() {
    if (options_.Size == 0) return totals_;
    TRecord stopped{};
    while (FillChunk(stopped)) Flush();
    PutTail(stopped);
    Flush();
    return totals_;
  }

 private:
  // Fills the chunk with drawn records; false when a drawn record leaves
  // too little room for a last one after it (stopped is that record).
  bool FillChunk(TRecord& stopped) {
    TRandom random = random_;
    TTagTotals totals = totals_;
    char* const out = chunk_.get();
    const uint64_t room = options_.Size - written_ - shortest_;
    std::size_t used = 0;
    bool more = true;
    // The parts of TRecordDraws::Next one by one: a record as a whole would
    // be packed into one register and unpacked again for every record.
    while (used < ChunkBytes) {
      const uint64_t draw = random.Next();
      TRecord record{draws_.template Tag<Uniform>(draw), draws_.Closing(draw), {'\r', '\n'}};
      if constexpr (RandomEnds) draws_.Ends(random.Next(), record.Ends);
      const std::size_t length = texts_.Length(record.Tag, record.Closing);
      if (used + length > room) {
        stopped.Tag = record.Tag;
        stopped.Closing = record.Closing;
        stopped.Ends[0] = record.Ends[0];
        stopped.Ends[1] = record.Ends[1];
        more = false;
        break;
      }
      Put<RandomEnds, true>(texts_.Bytes(record.Tag, record.Closing), length, record, length, out,
                            used, totals);
    }
    random_ = random;
    totals_ = totals;
    used_ = used;
    return more;
  }

  void PutTail(const TRecord& stopped) {
    const uint64_t left = options_.Size - written_ - used_;
    if (left > LongestLastRecord(options_)) {
      // left is below the longest record plus the shortest file: a record
      // of left - shortest bytes fits, and a shortest last record after it.
      PutFitted(stopped, left - shortest_, true);
      PutFitted(draws_.template Next<Uniform, RandomEnds>(random_), shortest_, options_.FinalEnd);
    } else {
      PutFitted(stopped, left, options_.FinalEnd);
    }
  }

  void PutFitted(const TRecord& drawn, uint64_t length, bool withEnds) {
    const TRecord record = Fitted(drawn, length, withEnds, forms_);
    Put<RandomEnds, false>(texts_.Bytes(record.Tag, record.Closing),
                           texts_.Length(record.Tag, record.Closing), record,
                           static_cast<std::size_t>(length), chunk_.get(), used_, totals_);
  }

  void Flush() {
    if (used_ == 0) return;
    sink_(std::string_view(chunk_.get(), used_));
    written_ += used_;
    used_ = 0;
    if (progress_) progress_(written_);
  }

  const TGenOptions& options_;
  const TForms forms_;
  const uint64_t shortest_;
  const TRecordDraws draws_;
  const TRecordTexts texts_;
  TRandom random_;
  TTagTotals totals_{};
  std::unique_ptr<char[]> chunk_;
  std::size_t used_ = 0;
  uint64_t written_ = 0;
  const std::function<void(std::string_view)>& sink_;
  const std::function<void(uint64_t)>& progress_;
};

}  // namespace

std::string GenSizeProblem(const TGenOptions& options) {
  const uint64_t shortest = ShortestFile(options);
  if (options.Size == 0 || options.Size >= shortest) return "";
  const TForms forms = AllowedForms(options);
  return "--size " + std::to_string(options.Size) + " is too small: the shortest file of " +
         (forms.Opening ? "records" : "closing records") +
         (options.FinalEnd ? "" : " without a final end") + " is " + std::to_string(shortest) +
         " bytes";
}

TTagTotals GenerateRecords(const TGenOptions& options,
                           const std::function<void(std::string_view)>& sink,
                           const std::function<void(uint64_t)>& progress) {
  if (!GenSizeProblem(options).empty()) return {};
  const bool uniform = options.Mix == TTagMix::Uniform;
  if (options.Ends == TLineEnds::Random) {
    if (uniform) return TGenerator<true, true>(options, sink, progress).Run();
    return TGenerator<false, true>(options, sink, progress).Run();
  }
  if (uniform) return TGenerator<true, false>(options, sink, progress).Run();
  return TGenerator<false, false>(options, sink, progress).Run();
}
