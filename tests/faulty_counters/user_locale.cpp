// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it sets the C locale from the environment and
// throws when that locale does not exist (std::locale("")). Its counts
// are right where LANG names a locale that exists.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <locale>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "user_locale";

void InitCounter() { std::locale::global(std::locale("")); }  // the fault

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
