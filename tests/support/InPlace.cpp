// The long ranges' support. The contract: InPlace.h.
#include "InPlace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// Fills a freshly allocated block with a range, has it counted there and compares the result with
// the counts the fill returned. A length too big for the address space and a failed allocation
// both arrive as std::bad_alloc, which CountsInPlace turns into a printed note and a pass. The
// seed is read from the environment at its first use and then stays the same for the whole run.
std::size_t MemorySize(uint64_t length) {
  if (length > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  return static_cast<std::size_t>(length);
}

void FillRepeated(uint8_t* range, std::string_view pattern, uint64_t count, std::string_view tail) {
  for (uint64_t i = 0; i < count; ++i)
    std::memcpy(range + i * pattern.size(), pattern.data(), pattern.size());
  std::memcpy(range + count * pattern.size(), tail.data(), tail.size());
}

bool CountsInPlace(const std::string& what, uint64_t length, std::size_t shift, bool guarded,
                   const TFill& fill) {
  static constexpr std::string_view guard =
      "<p>\r\n<body>\r\n<div>\r\n<p>\r\n<body>\r\n<div>\r\n<p>\r\n";
  const std::size_t padding = guarded ? guard.size() : 0;
  try {
    const TRangeBlock block(shift, MemorySize(length + padding));
    uint8_t* const range = block.Range();
    const TTagCounts reference = fill(range);
    // Written after the fill, directly behind the range; unguarded, padding is 0 and nothing is
    // copied.
    std::memcpy(range + length, guard.data(), padding);
    const TDescribe describe = [&] {
      return what + (shift != 0 ? ", shift " + std::to_string(shift) : "") +
             (guarded ? ", guard records after it" : "");
    };
    // The length is narrowed to 32 bits here, so it must fit them.
    return SameCounts(describe, CountWatched(describe, range, static_cast<uint32_t>(length)),
                      reference);
  } catch (const std::bad_alloc&) {
    std::printf("note: %s not counted: no block of %llu bytes here\n", what.c_str(),
                static_cast<unsigned long long>(length));
    return true;
  }
}

uint64_t CounterSeed() {
  static const uint64_t seed = [] {
    const char* const text = std::getenv("TAGBENCH_COUNTER_SEED");
    if (text == nullptr || *text == '\0') return DefaultCounterSeed;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull would also take leading blanks and a sign ("-1" gives 2^64 - 1), so the first
    // character must be a digit. *end catches trailing text as in "12x", ERANGE a value above 2^64
    // - 1.
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE) {
      std::fprintf(stderr, "TAGBENCH_COUNTER_SEED is not a decimal from 0 to 2^64 - 1: '%s'\n",
                   text);
      std::_Exit(2);  // no exit handlers: the watchdog thread still runs
    }
    return static_cast<uint64_t>(value);
  }();
  return seed;
}

std::string SeedNote() { return " (seed " + std::to_string(CounterSeed()) + ")"; }
