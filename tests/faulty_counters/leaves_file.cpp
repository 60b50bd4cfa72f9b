// A faulty counter for tests/check_counter_test.py, which check_counter.py
// must refuse: it adds each length it counts to a note in a file of the
// current folder and leaves the file there, in the folder of the user's
// data.
// Otherwise the plain walk (PlainWalk.h). Not a counter to time.
#include <cstdio>
#include <vector>

#include "PlainWalk.h"

const char* const CounterAuthor = "fixture";
const char* const CounterVersion = "leaves a file";

void InitCounter() {}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  if (std::FILE* const note = std::fopen("counter-lengths.txt", "a")) {  // the fault: left
    std::fprintf(note, "%u\n", static_cast<unsigned>(length));
    std::fclose(note);
  }
  std::vector<int32_t> counts(KeySpace);
  PlainWalk(data, length, counts.data());
  PlainResults(counts.data(), results);
  return TagListCount;
}
