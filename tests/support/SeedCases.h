// Test support: the seed cases every counter goes through, hand-written
// ranges for the rules at the end of a range, closing records, the two
// trailing bytes and similar keys, each with its counts. The tests expand
// them over alignments, prefixes and positions in longer buffers.
#pragma once

#include <string>
#include <vector>

#include "uConsts.h"

struct TSeedCase {
  const char* Name;
  std::string Bytes;
  TTagCounts Expected;
  bool WellFormed = true;  // tag records; otherwise only the scan kernel's walk defines the counts
};

// The seed cases, well-formed ones first.
const std::vector<TSeedCase>& SeedCases();
