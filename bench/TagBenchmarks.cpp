// Throughput of every counter (the default one, named CountTags, those of
// counters/ and of TAGBENCH_BENCH_COUNTERS, named by their stems, all
// through src/Counter.h's interface; see CounterRegistry.h), of the default
// counter's kernel ScanRange on one thread, and of the peer Hyperscan,
// against the limits, on TagData gen's records (uniform and html mix) from
// 4 KiB to 256 MiB.
// Every contender is checked before it is timed against the data's own
// counts (the generator's, confirmed by the reference reader); counters
// and the two-thread limit are timed in real time, as they may start
// threads.
// Counters: bytes/s, records/s, ns per record. Also TagData's two loops
// without files: gen into a sink that drops the chunks, check over the data
// set in memory (bench/tagdata.sh times the whole commands). Not covered:
// the driver's 40-run loop and its millisecond rounding.
//
// Options beyond Google Benchmark's own: --data=FOLDER (default
// bench-data), --sizes=4096,262144,... (default all); a wrong option is one
// line naming it and a pointer to --help, status 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchData.h"
#include "CounterRegistry.h"
#include "Peers.h"
#include "RecordCheck.h"
#include "RecordGen.h"
#include "uConsts.h"
#include "uLomixV6.h"

namespace {

std::string DataFolder = "bench-data";
std::vector<uint64_t> Sizes = {4ull << 10, 256ull << 10, 4ull << 20, 64ull << 20, 256ull << 20};

using TCounter = TTagCounts (*)(const uint8_t*, uint32_t);

TTagCounts CountWithScanRange(const uint8_t* data, uint32_t length) {
  static TKeyCounts table;
  ScanRange(data, length, table);
  return CountsAtTagKeys(table);
}

// A counter of the registry, as the driver calls it.
struct TThroughInterface {
  const TRegisteredCounter* Counter;
  TTagCounts operator()(const uint8_t* data, uint32_t length) const {
    TTagCounts results{};
    Counter->Count(data, length, results.data());
    return results;
  }
};

void SetThroughput(benchmark::State& state, const TBenchData& data) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.Length);
  state.counters["records/s"] = benchmark::Counter(iterations * static_cast<double>(data.Records),
                                                   benchmark::Counter::kIsRate);
  state.counters["ns/record"] =
      benchmark::Counter(iterations * static_cast<double>(data.Records) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename TCount>
void RunContender(benchmark::State& state, TCount count, TTagMix mix, uint64_t size) {
  const TBenchData& data = BenchData(mix, size, DataFolder);
  if (count(data.Bytes.data(), data.Length) != data.Expected) {
    state.SkipWithError("counts differ from the data's own");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(count(data.Bytes.data(), data.Length));
  SetThroughput(state, data);
}

void RunLimit(benchmark::State& state, uint64_t (*limit)(const uint8_t*, uint32_t), TTagMix mix,
              uint64_t size) {
  const TBenchData& data = BenchData(mix, size, DataFolder);
  for (auto _ : state) benchmark::DoNotOptimize(limit(data.Bytes.data(), data.Length));
  SetThroughput(state, data);
}

// The fixed cost of one call: each counter on 64 bytes (the smallest buffer
// the default counter splits: thread start and join, clearing two tables),
// and ScanRange on an empty range (clearing one table).
void FixedCostOfCounter(benchmark::State& state, const TRegisteredCounter* counter) {
  const TBenchData& data = BenchData(TTagMix::Uniform, 4096, DataFolder);
  int32_t results[TagListCount];
  for (auto _ : state)
    benchmark::DoNotOptimize(counter->Count(data.Bytes.data(), SplitThreshold, results));
}

void FixedCostOfScanRange(benchmark::State& state) {
  static TKeyCounts table;
  for (auto _ : state) {
    ScanRange(nullptr, 0, table);
    benchmark::DoNotOptimize(table.data());
  }
}

void TagDataGen(benchmark::State& state, TTagMix mix, uint64_t size) {
  TGenOptions options;
  options.Size = size;
  options.Mix = mix;
  const auto dropped = [](std::string_view chunk) { benchmark::DoNotOptimize(chunk.data()); };
  for (auto _ : state) benchmark::DoNotOptimize(GenerateRecords(options, dropped));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void TagDataCheck(benchmark::State& state, TTagMix mix, uint64_t size) {
  const TBenchData& data = BenchData(mix, size, DataFolder);
  const std::string_view bytes(reinterpret_cast<const char*>(data.Bytes.data()), data.Length);
  if (!CheckRecords(bytes).WellFormed) {
    state.SkipWithError("the data set is not well-formed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(CheckRecords(bytes));
  SetThroughput(state, data);
}

// No "/" in the name: report.py plots only the counting contenders.
std::string TagDataLabel(const char* loop, TTagMix mix, uint64_t size) {
  return std::string("TagData ") + loop + ": " + (mix == TTagMix::Html ? "html" : "uniform") +
         ", " + std::to_string(size);
}

std::string Label(const char* name, TTagMix mix, uint64_t size) {
  return std::string(name) + "/" + (mix == TTagMix::Html ? "html" : "uniform") + "/" +
         std::to_string(size);
}

void RegisterAll() {
  for (const TTagMix mix : {TTagMix::Uniform, TTagMix::Html}) {
    for (const uint64_t size : Sizes) {
      benchmark::RegisterBenchmark(Label("ScanRange", mix, size).c_str(), RunContender<TCounter>,
                                   CountWithScanRange, mix, size);
      for (const TRegisteredCounter* counter = RegisteredCounters;
           counter != RegisteredCounters + RegisteredCounterCount; ++counter) {
        benchmark::RegisterBenchmark(Label(counter->Name, mix, size).c_str(),
                                     RunContender<TThroughInterface>, TThroughInterface{counter},
                                     mix, size)
            ->UseRealTime();
      }
      if (HyperscanAvailable()) {
        benchmark::RegisterBenchmark(Label("Hyperscan", mix, size).c_str(), RunContender<TCounter>,
                                     CountWithHyperscan, mix, size);
      }
      benchmark::RegisterBenchmark(Label("limit: streaming read", mix, size).c_str(), RunLimit,
                                   StreamingRead, mix, size);
      benchmark::RegisterBenchmark(Label("limit: streaming read, 2 threads", mix, size).c_str(),
                                   RunLimit, StreamingReadTwoThreads, mix, size)
          ->UseRealTime();
      benchmark::RegisterBenchmark(Label("limit: record chain", mix, size).c_str(), RunLimit,
                                   RecordChain, mix, size);
      benchmark::RegisterBenchmark(TagDataLabel("gen", mix, size).c_str(), TagDataGen, mix, size);
      benchmark::RegisterBenchmark(TagDataLabel("check", mix, size).c_str(), TagDataCheck, mix,
                                   size);
    }
  }
  for (const TRegisteredCounter* counter = RegisteredCounters;
       counter != RegisteredCounters + RegisteredCounterCount; ++counter) {
    const std::string name = std::string("fixed cost: ") + counter->Name + "/64";
    benchmark::RegisterBenchmark(name.c_str(), FixedCostOfCounter, counter)->UseRealTime();
  }
  benchmark::RegisterBenchmark("fixed cost: ScanRange/0", FixedCostOfScanRange);
}

constexpr const char* Program = "tb_benchmarks";

// This suite's own options; Google Benchmark's follow them in --help.
const char* const OwnHelp =
    "usage: tb_benchmarks [--data=FOLDER] [--sizes=BYTES,...] [Google Benchmark's options]\n"
    "  Times every counter, the limits and TagData's loops on TagData gen's records.\n"
    "\n"
    "options of this suite:\n"
    "  --data=FOLDER       the data sets, made there when missing (default: bench-data)\n"
    "  --sizes=BYTES,...   the buffer sizes in bytes (default: 4096,262144,4194304,\n"
    "                      67108864,268435456)\n"
    "\n"
    "options of Google Benchmark:\n";

// A wrong command line: what is wrong, then where the help is.
class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint64_t ParseBenchSize(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 10) {
    throw TUsageError("--sizes needs sizes in bytes, not '" + text + "'");
  }
  TGenOptions options;
  options.Size = std::stoull(text);
  if (options.Size == 0 || options.Size > std::numeric_limits<uint32_t>::max())
    throw TUsageError("--sizes: " + text + " is not from 1 to 4294967295");
  if (std::string problem = GenSizeProblem(options); !problem.empty()) {
    if (problem.rfind("--size ", 0) == 0) problem.erase(0, 7);
    throw TUsageError("--sizes: " + problem);
  }
  return options.Size;
}

std::vector<uint64_t> ParseSizes(const std::string& list) {
  std::vector<uint64_t> sizes;
  std::stringstream words(list);
  for (std::string size; std::getline(words, size, ',');) sizes.push_back(ParseBenchSize(size));
  if (sizes.empty() || list.back() == ',') throw TUsageError("--sizes needs sizes in bytes");
  return sizes;
}

// Takes this suite's own options out of argv; prints their help before
// Google Benchmark prints its own.
void ParseOwnOptions(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--data" || argument == "--sizes") {
      throw TUsageError(argument + " takes its value after '=', as " + argument +
                        (argument == "--data" ? "=FOLDER" : "=BYTES,..."));
    } else if (argument.rfind("--data=", 0) == 0) {
      DataFolder = argument.substr(7);
      if (DataFolder.empty()) throw TUsageError("--data needs a folder");
    } else if (argument.rfind("--sizes=", 0) == 0) {
      Sizes = ParseSizes(argument.substr(8));
    } else {
      if (argument == "--help" || argument == "-h") {
        std::fputs(OwnHelp, stdout);
        std::fflush(stdout);
        argv[i] = const_cast<char*>("--help");
      }
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

// The console shows ns/record as an inverted rate, in seconds with its unit
// prefix ("24.4ns"); the JSON file keeps the nanoseconds that report.py reads.
class TNanosecondsShown : public benchmark::BenchmarkReporter {
 public:
  explicit TNanosecondsShown(benchmark::BenchmarkReporter* shown) : shown_(shown) {}
  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> scaled = runs;
    for (Run& run : scaled) {
      const auto counter = run.counters.find("ns/record");
      if (counter != run.counters.end() && run.aggregate_unit == benchmark::kTime)
        counter->second.value *= 1e-9;
    }
    shown_->ReportRuns(scaled);
  }
  void Finalize() override { shown_->Finalize(); }

 private:
  benchmark::BenchmarkReporter* shown_;
};

// Starts every counter, and names each with its author and version in the
// results' context.
void InitCounters() {
  for (const TRegisteredCounter* counter = RegisteredCounters;
       counter != RegisteredCounters + RegisteredCounterCount; ++counter) {
    counter->Init();
    benchmark::AddCustomContext(std::string("counter ") + counter->Name,
                                std::string(*counter->Author) + ", version " + *counter->Version);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    ParseOwnOptions(argc, argv);
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", Program, error.what(), Program);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "%s: unknown option '%s'\ntry '%s --help'\n", Program, argv[1], Program);
    return 2;
  }
  BuildTagTables();
  InitCounters();
  RegisterAll();
  benchmark::BenchmarkReporter* shown = benchmark::CreateDefaultDisplayReporter();
  TNanosecondsShown console(shown);
  try {
    if (dynamic_cast<benchmark::ConsoleReporter*>(shown) != nullptr)
      benchmark::RunSpecifiedBenchmarks(&console);
    else
      benchmark::RunSpecifiedBenchmarks(shown);
  } catch (const std::exception& error) {  // a data set that cannot be made or read
    std::fprintf(stderr, "%s: %s\n", Program, error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
