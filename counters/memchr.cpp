// A counter on memchr: the C library's search finds every "<", and the key
// of the two bytes after it is counted; a closing record's key starts with
// "/", which is no tag's, so it needs no test. One thread. It does not walk
// records, so malformed bytes cost it nothing but wrong counts.
#include <array>
#include <cstring>

#include "Counter.h"

const char* const CounterAuthor = "memchr";
const char* const CounterVersion = "1";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  // One counter per key, cleared on every call.
  static thread_local std::array<int32_t, KeySpace> counts;
  counts.fill(0);
  const uint8_t* const end = data + CountableEnd(length);  // no "<" from here on counts
  for (const uint8_t* at = data; at < end;) {
    const auto* found =
        static_cast<const uint8_t*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
    if (found == nullptr) break;
    ++counts[KeyAt(found + 1)];
    at = found + 1;
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i]];
  return TagListCount;
}
