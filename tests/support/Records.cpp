/*
 * Builds byte strings of tag records for tests, by hand from listed tag texts or through the
 * generator. Record and Counts both look a tag text up through TagIndex, so a misspelt tag throws
 * instead of giving a wrong expectation. Filler is put together from Record, and RandomStream cuts
 * the end of what GeneratedRecords returns.
 */
#include "Records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "RecordFormat.h"
#include "RecordGen.h"

int TagIndex(std::string_view tagText) {
  for (int i = 0; i < TagListCount; ++i) {
    if (tagText == TagList[i]) return i;
  }
  throw std::invalid_argument("not a listed tag: " + std::string(tagText));
}

std::string Record(std::string_view tagText, bool closing, std::string_view ends) {
  std::string record;
  AppendRecord(record, TagIndex(tagText), closing, ends);
  return record;
}

std::string Filler(std::size_t length) {
  static const char* const byLength[] = {"<a>", "<em>", "<pre>", "<code>", "<table>", "<strong>"};
  std::string filler;
  while (length > 0) {
    // Takes 11 unless that would leave 1 to 4 bytes, which no record fills: 13 is split into 8 and
    // 5, while 16 gives 11 and 5.
    const std::size_t take = length <= 11 ? length : (length - 11 >= 5 ? 11 : length - 5);
    filler += take == 11 ? Record("<strong>", true) : Record(byLength[take - 5]);
    length -= take;
  }
  return filler;
}

TTagCounts Counts(std::initializer_list<std::pair<std::string_view, int32_t>> entries) {
  TTagCounts counts{};
  // Assigned, not added: a tag listed twice keeps its last count.
  for (const auto& [text, count] : entries)
    counts[static_cast<std::size_t>(TagIndex(text))] = count;
  return counts;
}

std::string GeneratedRecords(const TGenOptions& options, TTagTotals* totals) {
  std::string bytes;
  const TTagTotals counted =
      GenerateRecords(options, [&](std::string_view chunk) { bytes.append(chunk); });
  if (totals != nullptr) *totals = counted;
  return bytes;
}

std::string RandomStream(std::mt19937& random, const TStreamShape& shape) {
  TGenOptions options;
  options.Size = std::max<uint64_t>(shape.MinBytes, 12);  // every form fills 12 bytes
  options.Seed = (static_cast<uint64_t>(random()) << 32) | random();
  options.Closing = shape.Closing;
  options.Ends = shape.RandomEnds ? TLineEnds::Random : TLineEnds::CrLf;
  std::string stream = GeneratedRecords(options);
  stream.resize(stream.size() - static_cast<std::size_t>(shape.CutLast));
  return stream;
}
