// Counts of an exact-size copy. The contract: CountCopy.h.
#include "CountCopy.h"

#include <cstring>
#include <memory>

#include "Counter.h"

TTagCounts CountWithCountTags(std::string_view bytes) {
  const auto copy = std::make_unique<uint8_t[]>(bytes.size());
  // An empty view's data may be null, which memcpy forbids even for 0 bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  TTagCounts counts{};
  // bytes must be shorter than 4 GiB, as the length has 32 bits.
  CountTags(copy.get(), static_cast<uint32_t>(bytes.size()), counts.data());
  return counts;
}
