// The tag record format that the generator and the checker share: the one
// writer of a record, and the per-tag totals they count. The format itself
// is told in doc/input-and-tagdata.md. Not here: making many records
// (RecordGen.h) or
// reading them (RecordCheck.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "uConsts.h"

// Opening records per tag, in TagList order, of files of any size.
using TTagTotals = std::array<int64_t, TagListCount>;

// The one record writer: "<" (or "</") and the text of TagList[tag] after
// its "<", then ends (the two trailing bytes; fewer for a last record).
void AppendRecord(std::string& out, int tag, bool closing, std::string_view ends = "\r\n");

// The totals as the 32-bit counts TagBench reports (exact for every file
// TagBench counts: it holds fewer than 2^31 records).
TTagCounts AsTagCounts(const TTagTotals& totals);
