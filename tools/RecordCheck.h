// Validation of a tag record file and its counts, written plainly: tag
// texts are compared byte by byte, sharing nothing with the scan kernel.
// Counting follows the counter's rule at the end of the file: an opening
// record counts when its "<" lies at least five bytes before the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RecordGen.h"

struct TCheckResult {
  bool WellFormed = true;
  uint64_t FaultOffset = 0;  // where the first fault is, when not well-formed
  std::string Fault;         // what was found there
  uint64_t Records = 0;
  TTagTotals Counts{};
};

// Walks the records of bytes and stops at the first fault.
TCheckResult CheckRecords(std::string_view bytes);
