// Decodes the input into a well-formed record sequence (written by the
// record writer) and checks that CountTags counts exactly what the plain
// reference counts. The first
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

#include "PlainRecords.h"
#include "RecordFormat.h"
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
  std::size_t at = 1;
  while (at + 1 < size && bytes.size() < (1u << 16)) {
    const uint8_t choice = data[at];
    const int tag = (choice & 31) % TagListCount;
    const bool closing = (choice & 32) != 0;
    if ((choice & 64) && at + 3 < size) {
      const char ends[2] = {TrailingByte(data[at + 1]), TrailingByte(data[at + 2])};
      AppendRecord(bytes, tag, closing, {ends, 2});
      at += 3;
    } else {
      AppendRecord(bytes, tag, closing);
      at += 1;
    }
  }
  if (!finalEnd && bytes.size() >= 2) bytes.resize(bytes.size() - 2);

  const TTagCounts expected = ModelCounts(bytes);
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  int32_t results[TagListCount];
  CountTags(copy.get(), static_cast<uint32_t>(bytes.size()), results);
  for (int i = 0; i < TagListCount; ++i) {
    if (results[i] != expected[static_cast<std::size_t>(i)]) std::abort();
  }
  return 0;
}
