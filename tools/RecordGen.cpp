#include "RecordGen.h"

#include <cstring>
#include <string>

uint64_t TRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t TRandom::Below(uint32_t bound) {
  return static_cast<uint32_t>(((Next() >> 32) * bound) >> 32);
}

double TRandom::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

// Appends one record; returns its length.
static std::size_t AppendRecord(std::string& chunk, int tag, bool closing) {
  const char* text = TagList[tag];
  const std::size_t start = chunk.size();
  chunk.push_back('<');
  if (closing) chunk.push_back('/');
  chunk.append(text + 1);
  chunk.append("\r\n");
  return chunk.size() - start;
}

TTagTotals GenerateRecords(const TGenOptions& options,
                           const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t ChunkBytes = 1 << 20;
  TTagTotals totals{};
  TRandom random(options.Seed);
  std::string chunk;
  chunk.reserve(ChunkBytes + 16);
  uint64_t written = 0;
  for (;;) {
    const int tag = static_cast<int>(random.Below(TagListCount));
    const bool closing = random.Unit() < options.Closing;
    const uint64_t recordLength = std::strlen(TagList[tag]) + 2 + (closing ? 1 : 0);
    if (written + recordLength > options.Size) break;
    written += AppendRecord(chunk, tag, closing);
    if (!closing) ++totals[static_cast<std::size_t>(tag)];
    if (chunk.size() >= ChunkBytes) {
      sink(chunk);
      chunk.clear();
    }
  }
  if (!chunk.empty()) sink(chunk);
  return totals;
}
