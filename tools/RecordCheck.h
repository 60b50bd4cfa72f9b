// The record checker: validates a record file and counts it, independently
// of the scan kernel (tag texts are compared whole, never looked up by
// key alone). A fast walk confirms well-formed records by a candidate tag
// from their first two name bytes and one comparison of its text; every
// record it cannot confirm goes to the exact step, which names the fault,
// so offsets and messages do not depend on the fast walk. Counting follows
// the counter's rule at the end of the file: an opening record counts when
// its "<" lies at least five bytes before the end. Not covered: reading
// files, writing records (RecordFormat.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RecordFormat.h"

struct TCheckResult {
  bool WellFormed = true;
  uint64_t FaultOffset = 0;  // where the first fault is, when not well-formed
  std::string Fault;         // what was found there
  uint64_t Records = 0;
  TTagTotals Counts{};
};

// Walks the records of bytes and stops at the first fault.
TCheckResult CheckRecords(std::string_view bytes);

// The same by the exact step alone, record by record, without the fast
// walk: the same result, several times slower. What the fast walk is
// measured against.
TCheckResult CheckRecordsStepByStep(std::string_view bytes);
