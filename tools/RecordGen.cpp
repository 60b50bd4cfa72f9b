#include "RecordGen.h"

#include <cmath>
#include <cstring>
#include <string>

// Start tags per tag in real documents: the counts of TagData html over the
// HTML manuals that Debian 12 installs under /usr/share/doc for nodejs (API
// docs), valgrind, libxslt1-dev, libffi8 and shared-mime-info, 227
// documents, taken on 2026-12-15.
const uint32_t HtmlMixWeights[TagListCount] = {
    226,   227,  227,  28871, 3379, 43352, 9039, 10474, 683,  18855,
    11086, 184,  712,  2742,  5062, 81605, 1647, 2541,  85190, 5550};

uint64_t TRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t TRandom::Below(uint32_t bound) {
  return static_cast<uint32_t>(((Next() >> 32) * bound) >> 32);
}

namespace {

// Picks tags by integer weights through a cumulative table.
class TTagPicker {
 public:
  explicit TTagPicker(TTagMix mix) {
    uint32_t total = 0;
    for (int i = 0; i < TagListCount; ++i) {
      total += mix == TTagMix::Html ? HtmlMixWeights[i] : 1u;
      cumulative_[static_cast<std::size_t>(i)] = total;
    }
  }
  int Pick(TRandom& random) const {
    const uint32_t draw = random.Below(cumulative_.back());
    int tag = 0;
    while (draw >= cumulative_[static_cast<std::size_t>(tag)]) ++tag;
    return tag;
  }

 private:
  std::array<uint32_t, TagListCount> cumulative_{};
};

struct TRecord {
  int Tag;
  bool Closing;
  char Ends[2];
  uint64_t Length() const { return std::strlen(TagList[Tag]) + 2 + (Closing ? 1 : 0); }
};

// Any byte but "<".
char TrailingByte(TRandom& random) {
  const uint32_t value = random.Below(255);
  return static_cast<char>(value < '<' ? value : value + 1);
}

TRecord NextRecord(TRandom& random, const TTagPicker& picker, const TGenOptions& options,
                   uint32_t closingThreshold) {
  TRecord record{picker.Pick(random), false, {'\r', '\n'}};
  record.Closing = random.Below(1u << 30) < closingThreshold;
  if (options.Ends == TLineEnds::Random) {
    record.Ends[0] = TrailingByte(random);
    record.Ends[1] = TrailingByte(random);
  }
  return record;
}

void AppendRecord(std::string& chunk, const TRecord& record, bool withEnds) {
  chunk.append(record.Closing ? "</" : "<");
  chunk.append(TagList[record.Tag] + 1);
  if (withEnds) chunk.append(record.Ends, 2);
}

}  // namespace

TTagTotals GenerateRecords(const TGenOptions& options,
                           const std::function<void(std::string_view)>& sink,
                           const std::function<void(uint64_t)>& progress) {
  constexpr std::size_t ChunkBytes = 1 << 20;
  const auto closingThreshold =
      static_cast<uint32_t>(std::llround(std::fmin(std::fmax(options.Closing, 0.0), 1.0) * (1u << 30)));
  const TTagPicker picker(options.Mix);
  TRandom random(options.Seed);
  TTagTotals totals{};
  std::string chunk;
  chunk.reserve(ChunkBytes + 16);
  uint64_t written = 0;
  // Each record is written once the next one is known, so that the last
  // one can be written without its trailing bytes.
  TRecord pending = NextRecord(random, picker, options, closingThreshold);
  if (pending.Length() > options.Size) return totals;
  for (;;) {
    const TRecord next = NextRecord(random, picker, options, closingThreshold);
    const bool last = written + pending.Length() + next.Length() > options.Size;
    const bool withEnds = !last || options.FinalEnd;
    AppendRecord(chunk, pending, withEnds);
    // Counted when its "<" lies five or more bytes before the end of the file.
    const uint64_t appended = pending.Length() - (withEnds ? 0 : 2);
    if (!pending.Closing && appended >= 5) ++totals[static_cast<std::size_t>(pending.Tag)];
    written += appended;
    if (chunk.size() >= ChunkBytes || last) {
      sink(chunk);
      chunk.clear();
      if (progress) progress(written);
    }
    if (last) break;
    pending = next;
  }
  return totals;
}

std::string GenSizeProblem(const TGenOptions&) { return {}; }  // MERGE-STUB
