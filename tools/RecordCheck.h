// Validation of a tag record file and its counts, written plainly: tag
// texts are compared byte by byte, sharing nothing with the scan kernel.
// A fast walk confirms well-formed records by a candidate tag from their
// first two name bytes and one comparison of its text; every record it
// cannot confirm goes to the exact step, which names the fault, so offsets
// and messages do not depend on the fast walk. Counting follows the
// counter's rule at the end of the file: an opening record counts when its
// "<" lies at least five bytes before the end. Not covered: reading files.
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
