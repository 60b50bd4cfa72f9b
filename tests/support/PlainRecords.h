// Test support: the plain reference for tag records, the model every
// counter, the checker and the importer are compared with. It reads one
// record at a time, one byte at a time, trying the 20 tags in turn: slow,
// and short enough to check by eye against the format in
// doc/input-and-tagdata.md. It
// shares nothing with the scan kernel or the checker in tools/.
#pragma once

#include <cstdint>
#include <string_view>

#include "uConsts.h"

// What the checker reports, field by field, and the record cut short.
struct TPlainRead {
  bool WellFormed = true;
  uint64_t FaultOffset = 0;  // where the first fault is, when not well-formed
  uint64_t Records = 0;      // whole records before the fault (all when well-formed)
  TTagCounts Counts{};       // their opening records that TagBench counts
  bool CutShort = false;     // the fault is a last record cut short (at FaultOffset)
  int CutCounted = -1;       // the tag TagBench counts for that record, -1: none
};

// Reads bytes as records up to the first fault. An opening record counts
// when its "<" lies at least five bytes before the end; one cut short
// counts as the tag it begins.
TPlainRead PlainRead(std::string_view bytes);

// The counts of records whose last one may be cut anywhere (a file cut
// short), the cut one included. Throws std::invalid_argument for bytes
// that are not such records.
TTagCounts ModelCounts(std::string_view bytes);
