// The suite's data sets: TagData gen's records (the same generator), made
// once per mix and size, kept as files in the data folder and reused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RecordGen.h"
#include "uConsts.h"

struct TBenchData {
  std::vector<uint8_t> Bytes;  // the records, then padding bytes of 0
  uint32_t Length = 0;         // without the padding
  uint64_t Records = 0;        // records in the buffer, opening and closing
  TTagCounts
      Expected{};  // the counts of the reference reader (and of the generator, when made now)
};

// The data set of mix and size (seed 1, half closing, CR LF): loaded from
// folder, or generated into it first. Kept in memory once loaded.
const TBenchData& BenchData(TTagMix mix, uint64_t size, const std::string& folder);
