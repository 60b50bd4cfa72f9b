// The plain reference for tag records: the one writer of a record, and the
// reader that validates a record file and counts it. Tag texts are
// compared byte by byte, sharing nothing with the scan kernel.
// A fast walk confirms well-formed records by a candidate tag from their
// first two name bytes and one comparison of its text; every record it
// cannot confirm goes to the exact step, which names the fault, so offsets
// and messages do not depend on the fast walk. Counting follows the
// counter's rule at the end of the file: an opening record counts when its
// "<" lies at least five bytes before the end. Not covered: reading files.
#pragma once

#include <cstdint>
#include <stdexcept>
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

// The counts of a prefix of well-formed records, whose last record may be
// cut anywhere (a file cut short): an opening record counts when its "<"
// lies at least five bytes before the end. Throws std::invalid_argument
// when bytes are no such prefix.
TTagTotals PrefixCounts(std::string_view bytes);

// The one record writer: "<" (or "</") and the text of TagList[tag] after
// its "<", then ends (the two trailing bytes; fewer for a last record).
void AppendRecord(std::string& out, int tag, bool closing, std::string_view ends = "\r\n");
