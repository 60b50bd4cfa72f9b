/*
 * Supplies benchmark input from a two-level cache: a map in memory, then one file per mix and size
 * on disk. On a miss in both, the generator writes the file, which is then read back like a reused
 * one. The bytes, with zero padding behind them, are validated by the reference reader, whose
 * counts become the expected result.
 */
#include "BenchData.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "Peers.h"
#include "RecordCheck.h"

namespace {

std::string FileName(TTagMix mix, uint64_t size) {
  return std::string(mix == TTagMix::Html ? "html" : "uniform") + "-" + std::to_string(size) +
         ".bin";
}

TTagTotals Generate(const TGenOptions& options, const std::filesystem::path& path) {
  const std::filesystem::path partial = path.string() + ".partial";
  TTagTotals totals{};
  {
    std::ofstream out(partial, std::ios::binary);
    totals = GenerateRecords(options, [&](std::string_view chunk) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    });
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  // The stream is closed by the scope above, and the final name appears only now. A run that stops
  // earlier leaves just the .partial file, which BenchData's exists test ignores and the next
  // attempt overwrites.
  std::filesystem::rename(partial, path);
  return totals;
}

// The reference reader's counts of the records; they must be the
// generator's own when it made the file in this run.
TTagCounts ExpectedCounts(const std::vector<uint8_t>& bytes, uint32_t length,
                          const TTagTotals* generated, const std::filesystem::path& path) {
  const TCheckResult check = CheckRecords({reinterpret_cast<const char*>(bytes.data()), length});
  if (!check.WellFormed)
    throw std::runtime_error(path.string() + " is not well-formed: " + check.Fault);
  if (generated != nullptr && check.Counts != *generated) {
    throw std::runtime_error(path.string() + ": the reference reader and the generator disagree");
  }
  return AsTagCounts(check.Counts);
}

uint64_t CountRecords(const std::vector<uint8_t>& bytes, uint32_t length) {
  uint64_t records = 0;
  // Opening and closing records each start with one "<", so "<body></body>" adds 2.
  for (uint32_t at = 0; at < length; ++at) records += bytes[at] == '<';
  return records;
}

}  // namespace

const TBenchData& BenchData(TTagMix mix, uint64_t size, const std::string& folder) {
  static std::map<std::pair<TTagMix, uint64_t>, std::unique_ptr<TBenchData>> loaded;
  // The lookup inserts a null entry, filled below. The key leaves out folder, so a set already
  // loaded is returned whatever folder is passed.
  std::unique_ptr<TBenchData>& data = loaded[{mix, size}];
  if (data) return *data;
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = std::filesystem::path(folder) / FileName(mix, size);
  TTagTotals generated{};
  const bool generatedNow = !std::filesystem::exists(path);
  if (generatedNow) {
    TGenOptions options;
    options.Size = size;
    options.Mix = mix;
    generated = Generate(options, path);
  }
  data = std::make_unique<TBenchData>();
  data->Length = static_cast<uint32_t>(std::filesystem::file_size(path));
  // For 4096 bytes of records this makes 4160; the read fills the first 4096 and the tail stays 0.
  data->Bytes.assign(data->Length + BufferPadding, 0);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(data->Bytes.data()), data->Length);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  data->Records = CountRecords(data->Bytes, data->Length);
  data->Expected =
      ExpectedCounts(data->Bytes, data->Length, generatedNow ? &generated : nullptr, path);
  return *data;
}
