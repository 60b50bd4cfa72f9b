// Test support: tag records built by hand and random well-formed record
// streams, to compare a counter's counts (CountCopy.h) with the plain
// reference's (PlainRecords.h, included here for that).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "PlainRecords.h"
#include "RecordGen.h"
#include "uConsts.h"

// Index of a tag text in TagList, e.g. TagIndex("<body>") == 0.
int TagIndex(std::string_view tagText);

// One record of a listed tag (the reference's writer): the tag, opening or
// closing, then the two trailing bytes.
std::string Record(std::string_view tagText, bool closing = false, std::string_view ends = "\r\n");

// Well-formed records of exactly length bytes (none of 1 to 4 exist):
// closing <strong> records, the last one or two opening.
std::string Filler(std::size_t length);

// Counts for a list of (tag text, count) pairs, 0 for the rest.
TTagCounts Counts(std::initializer_list<std::pair<std::string_view, int32_t>> entries);

struct TStreamShape {
  std::size_t MinBytes = 100;
  double Closing = 0.5;
  bool RandomEnds = false;  // trailing bytes: any byte but "<", else CR LF
  int CutLast = 0;          // trailing bytes dropped from the last record (0 to 2)
};

// TagData gen's bytes for options, and its totals when asked for.
std::string GeneratedRecords(const TGenOptions& options, TTagTotals* totals = nullptr);

// Random records (TagData gen's, seeded from random) of at least MinBytes.
std::string RandomStream(std::mt19937& random, const TStreamShape& shape);
