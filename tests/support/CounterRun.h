// Test support for the counter suite: how it calls the counter it is linked
// with, and how it reports the first fault. Every call runs under a
// watchdog, on a range copied into a heap block of its own, and is compared
// with the plain reference; the first fault is written once to standard
// error as a line "fault: CASE: ..." (the prefix is stable, for scripts).
// Beyond the counts, every call is checked for throwing, writing past the
// 20 results, writing to its range, leaving the process otherwise than as
// found (ProcessState.h) and changing the tag tables and, in builds
// without sanitizers, for taking more than 50 times the plain reference's
// processor time (and 2 s) and for waiting: real time far above both its
// own processor time and the reference's, in a call that blocked, again on
// a re-run or after two such calls before. There a call still running
// after 100 times the reference's processor time and 1 s more (at least
// the slow limit), or ten times that in real time, does not end: the
// watchdog ends the suite; in sanitizer builds, which slow a counter
// unevenly, after CallTimeLimit(). A fault of the Nth call in a row on
// ranges of one length says so. The suite runs in a new, empty current
// folder of its own, removed at its end. Not here: the cases
// (CounterSuite.cpp, CounterSizes.cpp), the reference (PlainRecords.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uConsts.h"

// Names the case of a call; called only when a fault is reported.
using TDescribe = std::function<std::string()>;

// The status the suite exits with when a call does not end in time.
constexpr int HangStatus = 3;

// The watchdog's limit for one call where speed is not judged (sanitizer
// builds, InitCounter), in seconds of processor time (ten times as many
// of waiting): TAGBENCH_COUNTER_TIME_LIMIT or 30.
int CallTimeLimit();

// Where a range sits in its heap block: after Shift bytes of the block and
// either ending it (AddressSanitizer sees any read past the range) or
// followed by guard bytes that spell countable records (a counter that
// reads past the range counts them).
struct TPlacement {
  std::size_t Shift = 0;
  bool Guarded = false;
};

// CountTags on [data, data + length) under the watchdog. The results, a
// heap block of exactly 20 counts, start out as -1, so that a count the
// counter does not write shows; an exception, a return value other than
// TagListCount, a write past the results or to the range, a change to the
// process or to the tag tables, too much processor time and waiting are
// faults.
TTagCounts CountWatched(const TDescribe& describe, const uint8_t* data, uint32_t length);

// Whether the suite runs the largest cases (sizes past 64 MiB up to
// LargestCountable): only without sanitizers and when
// TAGBENCH_COUNTER_LARGE=1 (check_counter.py's release builds).
bool LargeCases();

// The long ranges that a build without the largest cases counts all the
// same, one case each (check_counter.py's Windows builds, up to what their
// address space holds, and its runs on emulated CPUs):
// TAGBENCH_COUNTER_LONG_RANGES, lengths in bytes separated by commas, each
// from 5 to LargestCountable; none when it is missing or empty, or in a
// sanitizer build. Any other value stops the suite with status 2 and a
// line on standard error that names it.
std::vector<uint64_t> LongRanges();

// Whether the suite is built with a sanitizer (which slows a counter
// unevenly and many times over).
bool Sanitized();

// Whether a read past a range ending its block is seen by itself (in
// AddressSanitizer's builds); elsewhere only guard records after the
// range, which it would count, show such a read.
bool ReadsPastSeen();

// A heap block as TagBench allocates its buffer (plat::GetMem: the C
// allocator), its range after shift bytes; under AddressSanitizer the shift
// bytes are poisoned, so that a read before the range is seen there too.
// Throws std::bad_alloc when the block cannot be had (a 32-bit build).
class TRangeBlock {
 public:
  TRangeBlock(std::size_t shift, std::size_t length);
  ~TRangeBlock();
  TRangeBlock(const TRangeBlock&) = delete;
  TRangeBlock& operator=(const TRangeBlock&) = delete;
  uint8_t* Range() const { return block_ + shift_; }

 private:
  uint8_t* block_;
  std::size_t shift_;
};

// CountTags on a copy of bytes placed as given.
TTagCounts CountPlaced(const TDescribe& describe, std::string_view bytes, TPlacement placement);

// Whether counted equals reference; else a fault naming the first tag that
// differs: "CASE: <p> counted 41, reference 40".
bool SameCounts(const TDescribe& describe, const TTagCounts& counted, const TTagCounts& reference);

// Counts bytes at shift in both placements and compares each with
// reference; false after the first fault.
bool CountsMatch(const TDescribe& describe, std::string_view bytes, const TTagCounts& reference,
                 std::size_t shift = 0);

// CountsMatch against the reference's counts of bytes (ModelCounts).
bool CountsMatchReference(const TDescribe& describe, std::string_view bytes, std::size_t shift = 0);

// Counts bytes that are not records, ending their block: the counter must
// end and read only the range; what it counts is not checked.
void CountUnchecked(const TDescribe& describe, std::string_view bytes, std::size_t shift = 0);

// The suite's fault reporting, started once before the tests: the first
// failure as a fault line, stopping at it, the watchdog, and a crash (or a
// sanitizer's report) named with the case it came in.
void StartFaultReporting();

// Keeps a copy of the tag tables (after BuildTagTables) to compare them with.
void KeepTagTables();

// Whether the tag tables are as kept; else a fault naming where, after what.
bool TagTablesKept(const std::string& after);

// InitCounter under the watchdog, after StartFaultReporting.
void InitCounterWatched();

// Ends the watchdog after the tests; a crash after it comes at exit.
void StopFaultReporting();

// While one exists, thread creation fails inside the calls of the counter
// (where ThreadStartsCanFail(), ThreadStarts.h); a right count is still
// due.
class TThreadStartsFailing {
 public:
  TThreadStartsFailing();
  ~TThreadStartsFailing();
  TThreadStartsFailing(const TThreadStartsFailing&) = delete;
  TThreadStartsFailing& operator=(const TThreadStartsFailing&) = delete;
};
