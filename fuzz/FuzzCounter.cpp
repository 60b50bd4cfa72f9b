// A counter file against the plain reference (PlainRecords.h): the default
// counter (FuzzCounter) and one target per checked counter file
// (tb_counter_fuzz_check_N, tests/CMakeLists.txt). The
// input: byte 0 chooses raw bytes (bit 0) or records, the range's shift in
// its block (bits 4 to 7: 0 to 15 bytes, poisoned) and, for records,
// whether the last one keeps its line end (bit 1). Raw: the rest of the
// input is the range; the counter must end and read only the range, and
// where the reference reads the bytes as records the counts must match.
// Records: byte 1 gives the copies of the decoded records (with bit 7, 2^(low
// 4 bits), at most 4 MiB in all, else one) and whether as many copies of
// them all opening come first (bit 6); then each byte is one record:
// tag (low 5 bits mod 20), closing (bit 5), and its own trailing bytes (bit
// 6, else CR LF) taken from the next two bytes, mapped away from "<". A
// mismatch prints one line "fault: CASE: <tag> counted N, reference M" and
// aborts. Not here: the counter suite's cases (tests/).
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Counter.h"
#include "PlainRecords.h"
#include "RecordFormat.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildTagTables();
  InitCounter();
  return 0;
}

namespace {

constexpr std::size_t MostBytes = 4u << 20;

char TrailingByte(uint8_t value) { return static_cast<char>(value == '<' ? '>' : value); }

// CountTags on a copy of bytes that ends its heap block, after shift
// poisoned bytes; compared with reference where there is one.
void CountAndCompare(const std::string& bytes, std::size_t shift, const TTagCounts* reference,
                     const std::string& what) {
  const std::size_t size = shift + bytes.size();
  const auto block = std::make_unique<uint8_t[]>(size > 0 ? size : 1);
  if (!bytes.empty()) std::memcpy(block.get() + shift, bytes.data(), bytes.size());
  ASAN_POISON_MEMORY_REGION(block.get(), shift);
  const auto results = std::make_unique<int32_t[]>(TagListCount);
  constexpr std::size_t Tags = TagListCount;
  for (std::size_t i = 0; i < Tags; ++i) results[i] = -1;
  const int32_t returned =
      CountTags(block.get() + shift, static_cast<uint32_t>(bytes.size()), results.get());
  ASAN_UNPOISON_MEMORY_REGION(block.get(), shift);
  const std::string placed = what + (shift != 0 ? ", shift " + std::to_string(shift) : "");
  if (returned != TagListCount) {
    std::fprintf(stderr, "fault: %s: CountTags returned %d, not %d\n", placed.c_str(), returned,
                 TagListCount);
    std::abort();
  }
  if (reference == nullptr) return;
  for (std::size_t i = 0; i < Tags; ++i) {
    const int32_t expected = (*reference)[i];
    if (results[i] == expected) continue;
    std::fprintf(stderr, "fault: %s: %s counted %d, reference %d\n", placed.c_str(), TagList[i],
                 results[i], expected);
    std::abort();
  }
}

void RawBytes(const uint8_t* data, std::size_t size, std::size_t shift) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string what = "fuzzed bytes (" + std::to_string(size) + ")";
  try {
    const TTagCounts reference = ModelCounts(bytes);
    CountAndCompare(bytes, shift, &reference, what + " read as records");
  } catch (const std::invalid_argument&) {
    CountAndCompare(bytes, shift, nullptr, what);
  }
}

void Records(const uint8_t* data, std::size_t size, std::size_t shift, bool finalEnd) {
  if (size == 0) return;
  std::string unit, opening;  // opening: the unit's records all opening
  for (std::size_t at = 1; at < size;) {
    const uint8_t choice = data[at];
    const int tag = (choice & 31) % TagListCount;
    const bool closing = (choice & 32) != 0;
    std::string_view ends = "\r\n";
    char own[2];
    if ((choice & 64) != 0 && at + 2 < size) {
      own[0] = TrailingByte(data[at + 1]);
      own[1] = TrailingByte(data[at + 2]);
      ends = {own, 2};
      at += 2;
    }
    AppendRecord(unit, tag, closing, ends);
    AppendRecord(opening, tag, false, ends);
    at += 1;
  }
  if (unit.empty()) return;
  const bool head = (data[0] & 64) != 0;
  const std::size_t perCopy = unit.size() + (head ? opening.size() : 0);
  std::size_t copies = (data[0] & 128) != 0 ? std::size_t{1} << (data[0] & 15) : 1;
  while (copies > 1 && copies * perCopy > MostBytes) copies /= 2;
  std::string bytes;
  bytes.reserve(copies * perCopy);
  for (std::size_t copy = 0; head && copy < copies; ++copy) bytes += opening;
  for (std::size_t copy = 0; copy < copies; ++copy) bytes += unit;
  std::string last = unit;
  if (!finalEnd) {
    bytes.resize(bytes.size() - 2);
    last.resize(last.size() - 2);
  }
  // Whole units add up: the reference reads one of each and the last.
  TTagCounts reference = ModelCounts(last);
  const TTagCounts unitCounts = ModelCounts(unit);
  const TTagCounts openingCounts = ModelCounts(opening);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    reference[i] += static_cast<int32_t>(copies - 1) * unitCounts[i];
    if (head) reference[i] += static_cast<int32_t>(copies) * openingCounts[i];
  }
  const std::string what =
      "fuzzed records (" + std::to_string(bytes.size()) + " bytes: " +
      (head ? std::to_string(copies) + " copies of " + std::to_string(opening.size()) +
                  " bytes of opening records, then "
            : "") +
      std::to_string(copies) + " copies of " + std::to_string(unit.size()) + " bytes" +
      (finalEnd ? ")" : ", the last record without its line end)");
  CountAndCompare(bytes, shift, &reference, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t shift = data[0] >> 4;
  if ((data[0] & 1) != 0) {
    RawBytes(data + 1, size - 1, shift);
  } else {
    Records(data + 1, size - 1, shift, (data[0] & 2) != 0);
  }
  return 0;
}
