// The benchmark driver: loads data.bin, times RunCount runs of CountTags and
// prints the report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileStream.h"
#include "uConsts.h"

constexpr uint32_t RunCount = FactRunsPerProcess;
constexpr const char* InputFileName = FactInputName;

// The driver's own list of the tag texts printed in the report; it must
// match TagList entry for entry.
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
// anew inside its timed interval; results holds the last run's counts.
TimingStats TimeRuns(const TLoadedInput& input, int32_t* results);

// The main sequence: load data.bin, time the runs, write the report.
void RunBenchmark();
