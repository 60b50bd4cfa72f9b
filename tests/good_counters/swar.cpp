// A correct counter for tests/check_counter_test.py, which check_counter.py
// must accept: it finds the "<" bytes eight at a time in a 64-bit word (the
// bytes that equal "<" become zero, and the classic zero-byte test marks
// them), then counts the key after each one that reaches the count. Not a
// counter to time.
#include <cstring>
#include <vector>

#include "Counter.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "SWAR";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
  constexpr uint64_t Lts = Ones * '<';
  std::vector<int32_t> countOfKey(KeySpace, 0);
  const uint32_t end = CountableEnd(length);
  uint32_t at = 0;
  for (; end - at >= 8; at += 8) {  // at + 8 would wrap near 2^32
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    const uint64_t x = word ^ Lts;
    // Exact for every byte: no borrow reaches a byte that is not zero.
    uint64_t zeros = ~(((x & ~Highs) + ~Highs) | x) & Highs;
    while (zeros != 0) {
      const uint32_t byte = static_cast<uint32_t>(__builtin_ctzll(zeros)) / 8;
      ++countOfKey[KeyAt(data + at + byte + 1)];
      zeros &= zeros - 1;
    }
  }
  for (; at < end; ++at) {
    if (data[at] == '<') ++countOfKey[KeyAt(data + at + 1)];
  }
  for (int i = 0; i < TagListCount; ++i) results[i] = countOfKey[TagKeys[i]];
  return TagListCount;
}
