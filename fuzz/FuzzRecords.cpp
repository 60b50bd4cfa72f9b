// Decodes the input into a well-formed record sequence and checks that
// CountTags counts exactly the opening records the decoder wrote. The first
// byte chooses whether the last record keeps its line end; then each pair of
// bytes is one record: tag (low 5 bits mod 20), closing (bit 5), and whether
// it has its own trailing bytes (bit 6, else CR LF) taken from the next two
// input bytes, mapped away from "<". Short inputs give buffers around the
// 64-byte split.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "uConsts.h"
#include "uLomixV6.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildTagTables();
  InitCounter();
  return 0;
}

namespace {

char TrailingByte(uint8_t value) { return static_cast<char>(value == '<' ? '>' : value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool finalEnd = (data[0] & 1) != 0;
  std::string bytes;
  std::vector<int> tags;          // of each record
  std::vector<bool> closing;      // of each record
  std::vector<std::size_t> starts;
  std::size_t at = 1;
  while (at + 1 < size && bytes.size() < (1u << 16)) {
    const uint8_t choice = data[at];
    const int tag = (choice & 31) % TagListCount;
    starts.push_back(bytes.size());
    tags.push_back(tag);
    closing.push_back((choice & 32) != 0);
    bytes += closing.back() ? "</" : "<";
    bytes += TagList[tag] + 1;
    if ((choice & 64) && at + 3 < size) {
      bytes += TrailingByte(data[at + 1]);
      bytes += TrailingByte(data[at + 2]);
      at += 3;
    } else {
      bytes += "\r\n";
      at += 1;
    }
  }
  if (!finalEnd && !tags.empty()) bytes.resize(bytes.size() - 2);

  int32_t expected[TagListCount] = {};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!closing[i] && starts[i] + 5 <= bytes.size()) ++expected[tags[i]];
  }
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  int32_t results[TagListCount];
  CountTags(copy.get(), static_cast<uint32_t>(bytes.size()), results);
  if (std::memcmp(results, expected, sizeof results) != 0) std::abort();
  return 0;
}
