// Arbitrary bytes through CountTags and ScanRange: both must end, and read
// nothing outside the buffer (an exact-size heap copy, so AddressSanitizer
// sees any byte read past it). Counts are not checked: the bytes need not
// be tag records.
#include <cstdint>
#include <cstring>
#include <memory>

#include "uConsts.h"
#include "uLomixV6.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildTagTables();
  InitCounter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto copy = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  int32_t results[TagListCount];
  CountTags(copy.get(), static_cast<uint32_t>(size), results);
  static TKeyCounts table;
  ScanRange(copy.get(), static_cast<uint32_t>(size), table);
  return 0;
}
