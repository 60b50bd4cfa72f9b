// A counter that walks the data TB_WALKS times (1 unless the build defines
// it), each walk the one of counters/example.cpp in a function of its own
// into a table of its own, and reports the first walk's counts. For the
// cost test (tests/cost_test.py): built with -DTB_WALKS=2 it does twice the
// work of its build without, in the same code.
#include <vector>

#include "Counter.h"

#ifndef TB_WALKS
#define TB_WALKS 1
#endif

const char* const CounterAuthor = "walks";
const char* const CounterVersion = "1";

void InitCounter() {}

namespace {

// Not inlined, so that every walk runs the same code.
__attribute__((noinline)) void Walk(const uint8_t* data, uint32_t length,
                                    std::vector<int32_t>& countOfKey) {
  for (uint32_t at = 0; ReachesCount(at, length); ++at) {
    if (data[at] == '<') ++countOfKey[KeyAt(data + at + 1)];
  }
}

}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<std::vector<int32_t>> tables(TB_WALKS, std::vector<int32_t>(KeySpace, 0));
  for (auto& table : tables) Walk(data, length, table);
  for (int i = 0; i < TagListCount; ++i) results[i] = tables[0][TagKeys[i]];
  return TagListCount;
}
