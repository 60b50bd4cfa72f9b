// The counter interface: the four things a counter defines, and what the
// program gives it to count with. A counter is one C++ source file that
// defines the four and uses only this header, the C++ standard library
// (threads included) and the compiler's intrinsics; the build takes it
// from TAGBENCH_COUNTER (default src/uLomixV6.cpp). Not here: the default
// counter's own kernel (uLomixV6.h) and the driver (TagBench.h).
//
// A counter's contract:
// - on well-formed tag records it gives exactly the counts of the record
//   walk: each opening record counts once, closing ones never, and a record
//   counts only when its "<" lies CountedReach or more bytes before the end
//   of the range (a last "<div>" without its line end counts, "<em>" not);
// - on any bytes at all it ends, reads nothing outside [data, data +
//   length) and returns;
// - every call is independent of the calls before it; length may be 0;
// - it writes only the 20 results: not the tag tables, nor its range, nor
//   standard output or standard error (TagBench's report);
// - it leaves the process as it found it: the floating-point environment,
//   the signal dispositions and mask, the current folder, the environment
//   and the open descriptors; threads it keeps between calls do not grow
//   from call to call;
// - when a thread cannot start it still counts right (on the threads it
//   has), and it does not wait for what it does not need (a time-out, a
//   lost wake-up).
#pragma once

#include <cstdint>

#include "Threads.h"
#include "uConsts.h"

// A record counts when its "<" lies this many bytes (5) or more before the
// end of the range: the walk reads a record's key only while the name after
// the "<" starts more than three bytes before the end. The value is in
// src/Facts.json, which the bench scripts read too.
constexpr uint32_t CountedReach = FactCountedReach;

// Whether a record whose "<" is at offset at of a range of length bytes
// counts at the end of the range.
constexpr bool ReachesCount(uint64_t at, uint64_t length) { return at + CountedReach <= length; }

// The end of the offsets that count in a range of length bytes: a "<" at
// an offset below it reaches the count (ReachesCount), one at or after it
// does not; 0 for a range too short to count any record.
constexpr uint32_t CountableEnd(uint32_t length) {
  return length >= CountedReach ? length - (CountedReach - 1) : 0;
}

// The largest range a count takes: its length is 32 bits. TagBench refuses
// larger files, and TagData warns of them.
constexpr uint64_t LargestCountable = FactLargestCountable;

// Shown in the banner as "Autor: %s".
extern const char* const CounterAuthor;

// Shown in the banner as "verze %s".
extern const char* const CounterVersion;

// The counter's start-up, after BuildTagTables (the tag set is then built
// and read-only) and before the first CountTags.
void InitCounter();

// Counts the opening records of the 20 tags in [data, data + length) into
// results, in TagList order; returns TagListCount.
int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results);

// Raises the calling thread to time-critical priority, as the default
// counter does on every thread it counts on; the result is not reported.
inline void RaiseToTimeCritical() { plat::SetTimeCriticalPriority(plat::CurrentThread()); }
