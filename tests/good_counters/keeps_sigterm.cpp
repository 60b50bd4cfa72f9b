// A correct counter for tests/check_counter_test.py, which check_counter.py
// must accept: while it counts, SIGTERM has a handler of its own that
// notes the request, so that a long count stops at the next 1 MiB; it
// puts back the disposition it found (sigaction's old action) before it
// returns, and then raises a noted SIGTERM again. The disposition put
// back has the C library's SA_RESTORER added, which is no change. Its
// author's name is UTF-8 beyond ASCII. A byte loop as counters/example.cpp's.
// Not a counter to time.
#include <csignal>
#include <vector>

#include "Counter.h"

#ifndef _WIN32
#include <signal.h>
#endif

const char* const CounterAuthor =
    "\xC5\xA0\xC3\xA1rka Dvo\xC5\x99\xC3\xA1kov\xC3\xA1";  // Šárka Dvořáková
const char* const CounterVersion = "keeps SIGTERM";

void InitCounter() {}

namespace {

volatile std::sig_atomic_t stopAsked = 0;

[[maybe_unused]] void NoteStop(int) { stopAsked = 1; }  // not on Windows, which has no sigaction

constexpr uint32_t StopCheckEvery = 1u << 20;

void CountKeys(const uint8_t* data, uint32_t length, std::vector<int32_t>& countOfKey) {
  for (uint32_t at = 0; ReachesCount(at, length); ++at) {
    if (at % StopCheckEvery == 0 && stopAsked) return;
    if (data[at] == '<') ++countOfKey[KeyAt(data + at + 1)];
  }
}

}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  std::vector<int32_t> countOfKey(KeySpace, 0);
#ifndef _WIN32
  struct sigaction noting {};
  noting.sa_handler = NoteStop;
  sigemptyset(&noting.sa_mask);
  struct sigaction found {};
  sigaction(SIGTERM, &noting, &found);
  CountKeys(data, length, countOfKey);
  sigaction(SIGTERM, &found, nullptr);
  if (stopAsked) std::raise(SIGTERM);
#else
  CountKeys(data, length, countOfKey);
#endif
  for (int i = 0; i < TagListCount; ++i) results[i] = countOfKey[TagKeys[i]];
  return TagListCount;
}
