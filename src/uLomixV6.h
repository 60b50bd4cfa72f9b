// The default counter (author Lomix, version 6): the scan kernel that walks
// tag records, and CountTags (Counter.h), which splits buffers of 64 bytes
// or more over two threads. This header is the kernel's own interface, for
// its tests and the throughput suite; the driver sees only Counter.h.
#pragma once

#include <array>
#include <cstdint>

#include "Counter.h"

// One counter per tag key, for one scanned range.
using TKeyCounts = std::array<int32_t, KeySpace>;

// A range for a scanning thread.
struct TScanJob {
  const uint8_t* Data;
  uint32_t Length;
  TKeyCounts* Counts;
};

constexpr int32_t TagCount = TagListCount;
constexpr uint32_t SplitThreshold = 64;

// InitCounter (Counter.h) derives the kernel's two step tables from
// AdvanceTable.

// Clears counts, then counts the opening records of the range by key. The
// byte at offset 0 is taken as a record's "<"; a record is scanned while it
// reaches the count (ReachesCount). Reads only the range.
void ScanRange(const uint8_t* data, uint32_t length, TKeyCounts& counts);

// Thread routine: scans the TScanJob it is given; returns 0.
uint32_t ScanWorker(void* job);

// Where the buffer is cut for two threads: the first "<" at or after the
// middle, or length when there is none.
uint32_t SplitPoint(const uint8_t* data, uint32_t length);

// The counts at the 20 tag keys of a table, in TagList order.
TTagCounts CountsAtTagKeys(const TKeyCounts& table);

// CountTags (Counter.h) counts at time-critical priority, on two threads
// from SplitThreshold bytes on.
