// The TagData readers on arbitrary bytes: the record checker, and the HTML
// importer, whose output must always be well-formed records, as the checker
// and the plain reference read them, that CountTags counts as the plain
// reference does. Run with a large -max_len: deep nesting and
// long documents are where the importer once ran out of stack and memory
// (the corpus holds such documents).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "HtmlImport.h"
#include "PlainRecords.h"
#include "RecordCheck.h"
#include "uConsts.h"
#include "uLomixV6.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildTagTables();
  InitCounter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const TCheckResult direct = CheckRecords(input);
  if (!direct.WellFormed && direct.FaultOffset > size) std::abort();

  const THtmlRecords html = HtmlToRecords(input);
  if (!html.Problem.empty() && !html.Records.empty()) std::abort();
  const std::string& records = html.Records;
  const TPlainRead imported = PlainRead(records);
  if (!imported.WellFormed || !CheckRecords(records).WellFormed) std::abort();
  auto copy = std::make_unique<uint8_t[]>(records.size());
  if (!records.empty()) std::memcpy(copy.get(), records.data(), records.size());
  int32_t results[TagListCount];
  CountTags(copy.get(), static_cast<uint32_t>(records.size()), results);
  for (int i = 0; i < TagListCount; ++i) {
    if (results[i] != imported.Counts[static_cast<std::size_t>(i)]) std::abort();
  }
  return 0;
}
