// The benchmark driver.
#include "TagBench.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "Console.h"
#include "Counter.h"
#include "Errors.h"
#include "Facts.h"
#include "Format.h"
#include "Heap.h"
#include "Predefines.h"
#include "RunCheck.h"

// Loads the input once, counts its tags RunCount times and turns the clock readings into a text
// report. RunBenchmark owns the loaded input, the result array and the run times, and passes them
// down to one shared loop. That loop reads the counter around each count, converts the ticks and
// folds them into the statistics. TagTime takes the same loop with a check attached, which alters
// the loaded buffer between runs. Lines are built only from finished statistics, because the
// average divides by the full number of runs.
const char* const ReportTagList[TagListCount] = {TB_FACT_TAG_TEXTS};

// With Minimum at its largest value, the first run's time replaces it without a special case.
TimingStats NewTimingStats() { return TimingStats{0, 0xFFFFFFFFu, 0, 0}; }

void AddRunTime(TimingStats& stats, uint32_t milliseconds) {
  stats.Total += milliseconds;
  stats.Minimum = std::min(stats.Minimum, milliseconds);
  stats.Maximum = std::max(stats.Maximum, milliseconds);
  stats.Last = milliseconds;
}

// The divisor is fixed, so the result is an average only once all RunCount times have been added.
uint32_t AverageTime(const TimingStats& stats) { return stats.Total / RunCount; }

uint32_t TicksToMilliseconds(int64_t start, int64_t stop, int64_t frequency) {
  const uint64_t ticks = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
  // The product wraps in unsigned arithmetic, where overflow is defined, and is only then read as
  // signed.
  const auto product = static_cast<int64_t>(ticks * 1000u);
  const long double quotient =
      static_cast<long double>(product) / static_cast<long double>(frequency);
  // llrint follows the current rounding mode, by default ties to even: at 10000 ticks a second, 25
  // ticks (2.5 ms) give 2 and 35 ticks (3.5 ms) give 4.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(quotient)));
}

// floor(part * scale / frequency) for part < frequency: Horner's rule over
// the bits of scale, keeping the remainder below frequency, so that no sum
// exceeds 2 * frequency (below 2^64).
static uint64_t ScaledFraction(uint64_t part, uint64_t scale, uint64_t frequency) {
  uint64_t quotient = 0;
  uint64_t remainder = 0;
  // After each bit, quotient * frequency + remainder equals part times the bits of scale read so
  // far. For part 3, scale 5 (binary 101) and frequency 7 the remainder goes 3, 6, then 12, which
  // leaves 5 and quotient 1; adding 3 gives 8, which leaves 1 and quotient 2, and 15 / 7 is 2
  // remainder 1.
  for (int bit = 63; bit >= 0; --bit) {
    quotient *= 2;
    remainder *= 2;
    if (remainder >= frequency) {
      ++quotient;
      remainder -= frequency;
    }
    if ((scale >> bit) & 1u) {
      remainder += part;
      // One subtraction is enough, since remainder and part are both below frequency here.
      if (remainder >= frequency) {
        ++quotient;
        remainder -= frequency;
      }
    }
  }
  return quotient;
}

uint64_t TicksToNanoseconds(int64_t start, int64_t stop, int64_t frequency) {
  constexpr uint64_t NanosecondsPerSecond = 1000000000u;
  const uint64_t ticks = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
  const auto perSecond = static_cast<uint64_t>(frequency);
  // Whole seconds are scaled exactly and only the rest needs the long division: 25 ticks at 10 a
  // second give 2 * 1e9 + 5 * 1e9 / 10 = 2500000000.
  return ticks / perSecond * NanosecondsPerSecond +
         ScaledFraction(ticks % perSecond, NanosecondsPerSecond, perSecond);
}

std::string RunTimesLine(const TRunNanoseconds& nanoseconds) {
  std::string line = "Run times ns = [";
  for (std::size_t run = 0; run < nanoseconds.size(); ++run) {
    if (run > 0) line += ", ";
    line += std::to_string(nanoseconds[run]);
  }
  return line + "]";
}

uint32_t CountableLength(uint64_t fileSizeNow, uint32_t loaded) {
  // The minimum is taken in 64 bits before narrowing; a file grown to 4294967306 bytes would
  // otherwise appear to have 10.
  return static_cast<uint32_t>(std::min<uint64_t>(fileSizeNow, loaded));
}

// %d prints a signed 32-bit number, whatever the counter's own type.
static int AsPrinted(uint32_t value) { return static_cast<int>(value); }

std::vector<std::string> ReportLines(const TimingStats& stats, const int32_t* results) {
  std::vector<std::string> lines;
  lines.push_back(plat::Format("Autor: %s, verze %s,  kompilator: %s", CounterAuthor,
                               CounterVersion, plat::CompilerText));
  // Times from 2^31 on print as negative: 3000000000 appears as -1294967296.
  lines.push_back(plat::Format("Last time = [%d]", AsPrinted(stats.Last)));
  lines.push_back(plat::Format("Min time = [%d], Average time = [%d], Max time = [%d]",
                               AsPrinted(stats.Minimum), AsPrinted(AverageTime(stats)),
                               AsPrinted(stats.Maximum)));
  for (int i = 0; i < TagListCount; ++i) {
    lines.push_back(plat::Format("%s = %d", ReportTagList[i], results[i]));
  }
  return lines;
}

void THeapBlockRelease::operator()(uint8_t* block) const { plat::FreeMem(block); }

static uint32_t InputSize(const plat::TFileStream& stream, const char* fileName) {
  const uint64_t size = stream.Size();
  // The size is compared while still 64 bits wide, so the narrowing below cannot drop high bits.
  if (size > LargestCountable) {
    plat::RaiseError(plat::ErrorKind::General,
                     plat::Format("File %s is too large: %llu bytes (at most %llu can be counted)",
                                  fileName, static_cast<unsigned long long>(size),
                                  static_cast<unsigned long long>(LargestCountable)));
  }
  return static_cast<uint32_t>(size);
}

TLoadedInput::TLoadedInput(const char* fileName) : Stream(fileName), Loaded(0) {
  const uint32_t size = InputSize(Stream, fileName);
  Buffer.reset(static_cast<uint8_t*>(plat::GetMem(size)));
  // Loaded comes from the read, not from size, so a short read never lets a run count bytes that
  // were not filled.
  Loaded = Stream.Read(Buffer.get(), size);
}

struct TCounterReadings {
  int64_t Start, Stop, Frequency;
  uint32_t Length;  // the bytes counted
};

static TCounterReadings TimeOneRun(const TLoadedInput& input, int32_t* results) {
  // The frequency is fetched before the first reading, which keeps that call out of the timed
  // interval.
  const int64_t frequency = plat::PerformanceFrequency();
  const int64_t start = plat::PerformanceCounter();
  const uint32_t length = CountableLength(input.Stream.Size(), input.Loaded);
  CountTags(input.Buffer.get(), length, results);
  const int64_t stop = plat::PerformanceCounter();
  return {start, stop, frequency, length};
}

// The runs, with check (TagTime's) before and after each, outside its
// timed interval.
static TimingStats TimeRunsChecked(const TLoadedInput& input, int32_t* results,
                                   TRunNanoseconds* nanoseconds, TRunCheck* check) {
  TimingStats stats = NewTimingStats();
  for (uint32_t run = 0; run < RunCount; ++run) {
    if (check) check->BeforeRun(run);
    const TCounterReadings r = TimeOneRun(input, results);
    // Both conversions use the same readings, so a run's milliseconds and nanoseconds describe one
    // interval.
    AddRunTime(stats, TicksToMilliseconds(r.Start, r.Stop, r.Frequency));
    if (nanoseconds) (*nanoseconds)[run] = TicksToNanoseconds(r.Start, r.Stop, r.Frequency);
    // This must come before the next run overwrites results; the call for run 0 also sets the
    // counts that later runs are compared with.
    if (check) check->AfterRun(run, r.Length, results);
  }
  return stats;
}

TimingStats TimeRuns(const TLoadedInput& input, int32_t* results, TRunNanoseconds* nanoseconds) {
  return TimeRunsChecked(input, results, nanoseconds, nullptr);
}

TimingStats TimeCheckedRuns(TLoadedInput& input, int32_t* results, TRunNanoseconds& nanoseconds) {
  // The check writes through the same buffer pointer the runs read from, so its changes reach the
  // next count without a copy.
  TRunCheck check(input.Buffer.get(), RunCount);
  return TimeRunsChecked(input, results, &nanoseconds, &check);
}

void RunBenchmark(TReportKind kind) {
  TLoadedInput input(InputFileName);
  int32_t results[TagListCount] = {};
  TRunNanoseconds nanoseconds{};
  const bool withRunTimes = kind == TReportKind::ReportAndRunTimes;
  const TimingStats stats =
      withRunTimes ? TimeCheckedRuns(input, results, nanoseconds) : TimeRuns(input, results);
  // Output starts after the last run, so no console writing falls between timed runs.
  for (const std::string& line : ReportLines(stats, results)) plat::WriteLine(line);
  if (withRunTimes) plat::WriteLine(RunTimesLine(nanoseconds));
}
