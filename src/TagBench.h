// The benchmark driver: loads data.bin, times RunCount runs of CountTags and
// prints the report; TagTime's report adds one line, each run's time in
// nanoseconds from the same counter readings, and TagTime checks every
// run's counts on a buffer it changes between runs (RunCheck.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileStream.h"
#include "uConsts.h"

constexpr uint32_t RunCount = FactRunsPerProcess;
constexpr const char* InputFileName = FactInputName;

// The driver's own list of the tag texts printed in the report, made from
// the same tag list as TagList (src/Facts.json), so that the two match
// entry for entry.
extern const char* const ReportTagList[TagListCount];

struct TimingStats {
  uint32_t Last;
  uint32_t Minimum;
  uint32_t Total;  // wraps modulo 2^32
  uint32_t Maximum;
};

// Statistics before the first run: minimum all bits set, the rest 0.
TimingStats NewTimingStats();

// Adds one run time in milliseconds.
void AddRunTime(TimingStats& stats, uint32_t milliseconds);

// Total / RunCount, rounded down.
uint32_t AverageTime(const TimingStats& stats);

// round(1000 * (stop - start) / frequency): a 64-bit product, divided in
// extended precision, halves to even; the low 32 bits of the result.
uint32_t TicksToMilliseconds(int64_t start, int64_t stop, int64_t frequency);

// floor(1e9 * (stop - start) / frequency) without a product that could
// overflow, for any positive frequency; a time of 584 years or more keeps
// the low 64 bits, as the milliseconds keep their low 32.
uint64_t TicksToNanoseconds(int64_t start, int64_t stop, int64_t frequency);

// Each run's time in nanoseconds, in the order of the runs.
using TRunNanoseconds = std::array<uint64_t, RunCount>;

// "Run times ns = [t1, t2, ..., t40]".
std::string RunTimesLine(const TRunNanoseconds& nanoseconds);

// The bytes a run may count: the file's size asked now, but never more than
// were loaded.
uint32_t CountableLength(uint64_t fileSizeNow, uint32_t loaded);

// The report's lines, banner first, then the timing lines and the 20 tags.
std::vector<std::string> ReportLines(const TimingStats& stats, const int32_t* results);

struct THeapBlockRelease {
  void operator()(uint8_t* block) const;
};

// The input file, open from loading to the end of the report, and its bytes
// in one heap block of the file's size.
struct TLoadedInput {
  // Opens fileName, refuses files of 4 GiB or more and reads the file whole.
  explicit TLoadedInput(const char* fileName);
  plat::TFileStream Stream;
  std::unique_ptr<uint8_t, THeapBlockRelease> Buffer;
  uint32_t Loaded;  // the bytes the read delivered
};

// RunCount timed counts of the loaded bytes, each asking the file's size
// anew inside its timed interval; results holds the last run's counts and
// nanoseconds, when given, each run's time.
TimingStats TimeRuns(const TLoadedInput& input, int32_t* results,
                     TRunNanoseconds* nanoseconds = nullptr);

// TagTime's runs: TimeRuns with each run's time, the buffer changed before
// each run after the first and every run's counts checked (RunCheck.h); a
// run whose counts differ from the buffer's raises a general error.
TimingStats TimeCheckedRuns(TLoadedInput& input, int32_t* results, TRunNanoseconds& nanoseconds);

// What the program prints: TagBench's report, or TagTime's (the same report,
// then the run times line).
enum class TReportKind { Report, ReportAndRunTimes };

// The main sequence: load data.bin, time the runs, write the report.
void RunBenchmark(TReportKind kind = TReportKind::Report);
