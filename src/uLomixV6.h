// The tag counter: the scan kernel that walks tag records, and CountTags,
// which splits buffers of 64 bytes or more over two threads.
#pragma once

#include <array>
#include <cstdint>

#include "uConsts.h"

// One counter per tag key, for one scanned range.
using TKeyCounts = std::array<int32_t, KeySpace>;

// A range for a scanning thread.
struct TScanJob {
  const uint8_t* Data;
  uint32_t Length;
  TKeyCounts* Counts;
};

constexpr int32_t TagCount = TagListCount;

// The largest input a count takes: its length is 32 bits. TagBench refuses
// larger files, and TagData warns of them.
constexpr uint64_t LargestCountable = 0xFFFFFFFFu;
constexpr uint32_t SplitThreshold = 64;

// The module's start-up, after BuildTagTables: derives the kernel's two
// step tables from AdvanceTable.
void InitCounter();

// Clears counts, then counts the opening records of the range by key. The
// byte at offset 0 is taken as a record's "<"; a record is scanned while its
// name starts more than three bytes before the end. Reads only the range.
void ScanRange(const uint8_t* data, uint32_t length, TKeyCounts& counts);

// Thread routine: scans the TScanJob it is given; returns 0.
uint32_t ScanWorker(void* job);

// Where the buffer is cut for two threads: the first "<" at or after the
// middle, or length when there is none.
uint32_t SplitPoint(const uint8_t* data, uint32_t length);

// The counts at the 20 tag keys of a table, in TagList order.
TTagCounts CountsAtTagKeys(const TKeyCounts& table);

// Counts the opening records of the 20 tags into results (TagList order),
// at time-critical priority; returns TagCount.
int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results);
