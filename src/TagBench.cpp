// The benchmark driver.
#include "TagBench.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "Console.h"
#include "Counter.h"
#include "Errors.h"
#include "Format.h"
#include "Heap.h"
#include "Predefines.h"

const char* const ReportTagList[TagListCount] = {
    "<body>", "<head>", "<html>", "<p>",  "<table>", "<li>", "<ul>", "<div>",    "<img>",  "<td>",
    "<tr>",   "<h1>",   "<h2>",   "<h3>", "<h4>",    "<a>",  "<em>", "<strong>", "<code>", "<pre>"};

TimingStats NewTimingStats() { return TimingStats{0, 0xFFFFFFFFu, 0, 0}; }

void AddRunTime(TimingStats& stats, uint32_t milliseconds) {
  stats.Total += milliseconds;
  stats.Minimum = std::min(stats.Minimum, milliseconds);
  stats.Maximum = std::max(stats.Maximum, milliseconds);
  stats.Last = milliseconds;
}

uint32_t AverageTime(const TimingStats& stats) { return stats.Total / RunCount; }

uint32_t TicksToMilliseconds(int64_t start, int64_t stop, int64_t frequency) {
  const uint64_t ticks = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
  const auto product = static_cast<int64_t>(ticks * 1000u);
  const long double quotient =
      static_cast<long double>(product) / static_cast<long double>(frequency);
  return static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(quotient)));
}

uint32_t CountableLength(uint64_t fileSizeNow, uint32_t loaded) {
  return static_cast<uint32_t>(std::min<uint64_t>(fileSizeNow, loaded));
}

// %d prints a signed 32-bit number, whatever the counter's own type.
static int AsPrinted(uint32_t value) { return static_cast<int>(value); }

std::vector<std::string> ReportLines(const TimingStats& stats, const int32_t* results) {
  std::vector<std::string> lines;
  lines.push_back(plat::Format("Autor: %s, verze %s,  kompilator: %s", CounterAuthor,
                               CounterVersion, plat::CompilerText));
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
  Loaded = Stream.Read(Buffer.get(), size);
}

static uint32_t TimeOneRun(const TLoadedInput& input, int32_t* results) {
  const int64_t frequency = plat::PerformanceFrequency();
  const int64_t start = plat::PerformanceCounter();
  const uint32_t length = CountableLength(input.Stream.Size(), input.Loaded);
  CountTags(input.Buffer.get(), length, results);
  const int64_t stop = plat::PerformanceCounter();
  return TicksToMilliseconds(start, stop, frequency);
}

TimingStats TimeRuns(const TLoadedInput& input, int32_t* results) {
  TimingStats stats = NewTimingStats();
  for (uint32_t run = 0; run < RunCount; ++run) AddRunTime(stats, TimeOneRun(input, results));
  return stats;
}

void RunBenchmark() {
  const TLoadedInput input(InputFileName);
  int32_t results[TagListCount] = {};
  const TimingStats stats = TimeRuns(input, results);
  for (const std::string& line : ReportLines(stats, results)) plat::WriteLine(line);
}
