#include "Records.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "uLomixV6.h"

int TagIndex(std::string_view tagText) {
  for (int i = 0; i < TagListCount; ++i) {
    if (tagText == TagList[i]) return i;
  }
  throw std::invalid_argument("not a listed tag: " + std::string(tagText));
}

std::string Record(std::string_view tagText, bool closing, std::string_view ends) {
  std::string record(closing ? "</" : "<");
  return record.append(tagText.substr(1)).append(ends);
}

TTagCounts Counts(std::initializer_list<std::pair<std::string_view, int32_t>> entries) {
  TTagCounts counts{};
  for (const auto& [text, count] : entries) counts[static_cast<std::size_t>(TagIndex(text))] = count;
  return counts;
}

// The tag whose text continues bytes at offset name (the byte after "<", or
// after "</"), comparing only the bytes that are there.
static int TagAt(std::string_view bytes, std::size_t name) {
  const std::string_view rest = bytes.substr(name);
  for (int i = 0; i < TagListCount; ++i) {
    const std::string_view text = std::string_view(TagList[i]).substr(1);
    const std::size_t compared = std::min(text.size(), rest.size());
    if (rest.substr(0, compared) == text.substr(0, compared)) return i;
  }
  throw std::invalid_argument("malformed record stream at offset " + std::to_string(name));
}

TTagCounts ModelCounts(std::string_view bytes) {
  TTagCounts counts{};
  std::size_t at = 0;
  while (at + 1 < bytes.size()) {
    if (bytes[at] != '<') throw std::invalid_argument("record without '<'");
    const bool closing = bytes[at + 1] == '/';
    const std::size_t name = at + (closing ? 2 : 1);
    if (name >= bytes.size()) break;
    const int tag = TagAt(bytes, name);
    if (!closing && at + 5 <= bytes.size()) ++counts[static_cast<std::size_t>(tag)];
    at = name + std::strlen(TagList[tag]) - 1 + 2;
  }
  return counts;
}

std::string RandomStream(std::mt19937& random, const TStreamShape& shape) {
  std::string stream;
  while (stream.size() < shape.MinBytes) {
    const char* text = TagList[random() % TagListCount];
    const bool closing = static_cast<double>(random() % 1000) < shape.Closing * 1000;
    std::string ends = "\r\n";
    if (shape.RandomEnds) {
      for (char& byte : ends) {
        do byte = static_cast<char>(random() % 256);
        while (byte == '<');
      }
    }
    stream += Record(text, closing, ends);
  }
  stream.resize(stream.size() - static_cast<std::size_t>(shape.CutLast));
  return stream;
}

static std::unique_ptr<uint8_t[]> ExactCopy(std::string_view bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

TTagCounts CountWithCountTags(std::string_view bytes) {
  const auto copy = ExactCopy(bytes);
  TTagCounts counts{};
  CountTags(copy.get(), static_cast<uint32_t>(bytes.size()), counts.data());
  return counts;
}

TTagCounts CountWithScanRange(std::string_view bytes) {
  const auto copy = ExactCopy(bytes);
  static TKeyCounts table;
  ScanRange(copy.get(), static_cast<uint32_t>(bytes.size()), table);
  return CountsAtTagKeys(table);
}
