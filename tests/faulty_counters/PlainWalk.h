// The plain record walk that the faulty counters share, so that each of
// them keeps only its fault: a range walked record by record into counts by
// key, the results read from them, and the split of a two-thread count.
// Not a counter itself, and not the default counter's kernel (src/).
#pragma once

#include <cstdint>

#include "Counter.h"

// Walks the records of [data, data + length) whose "<" lies at from or
// later and before stop, adding each opening one to counts (KeySpace
// entries, by key); returns where the walk stopped (the next record).
template <class TCount>
uint64_t PlainWalk(const uint8_t* data, uint64_t from, uint64_t stop, uint64_t length,
                   TCount* counts) {
  uint64_t at = from;
  while (at < stop && ReachesCount(at, length)) {
    const bool closing = data[at + 1] == '/';
    const uint16_t key = KeyAt(data + at + 1 + closing);
    const int32_t advance = AdvanceTable[key];
    if (advance == 0) {  // no listed tag: on by a byte
      ++at;
      continue;
    }
    counts[key] = static_cast<TCount>(counts[key] + !closing);
    at += static_cast<uint64_t>(advance) + closing;
  }
  return at;
}

// The whole range.
template <class TCount>
void PlainWalk(const uint8_t* data, uint64_t length, TCount* counts) {
  PlainWalk(data, 0, length, length, counts);
}

// The counts of the 20 tags in TagList order.
template <class TCount>
void PlainResults(const TCount* counts, int32_t* results) {
  for (int i = 0; i < TagListCount; ++i) results[i] = static_cast<int32_t>(counts[TagKeys[i]]);
}

// Where a two-thread count splits the range: the first "<" at or after
// the middle, or the end.
inline uint64_t PlainSplit(const uint8_t* data, uint64_t length) {
  uint64_t split = length / 2;
  while (split < length && data[split] != '<') ++split;
  return split;
}
