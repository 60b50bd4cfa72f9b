// TagTime's check of its runs: between runs it rewrites one opening record
// of the buffer into another tag of the same length, and every run must
// give the counts of what the buffer then holds (the first run's counts,
// adjusted by the change), so that a count kept from an earlier call is
// wrong rather than fast. The last run counts the buffer as loaded, so the
// report's counts are the file's. Changes are made only where their effect
// is certain: in a buffer of well-formed records, on opening records that
// count. Not here: the timing and the report (TagBench.h); TagBench itself
// does none of this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uConsts.h"

// Another listed tag whose text is as long as TagList[tag]'s, the next one
// in TagList order (cyclically); -1 for a tag without one (<table>,
// <strong>).
int SameLengthPartner(int tag);

// One opening record made another tag of its length.
struct TRecordChange {
  uint32_t At;  // the offset of its "<"
  int From;     // TagList indices
  int To;
};

// Up to count changes spread over [data, data + length): from each of
// count evenly spaced offsets on, the first opening record before the next
// offset that has a partner and counts. None when the bytes are not
// well-formed records.
std::vector<TRecordChange> PlannedChanges(const uint8_t* data, uint32_t length, uint32_t count);

class TRunCheck {
 public:
  // data: the buffer the runs count, which this rewrites between runs.
  TRunCheck(uint8_t* data, uint32_t runs);

  // Before run (0 for the first): the buffer as that run must count it.
  void BeforeRun(uint32_t run);

  // After run counted length bytes into counts. The first run sets what the
  // others must give and plans the changes; a later run of the same length
  // whose counts differ raises a general error naming the run, the tag and
  // both counts. A run of another length (the file shrank meanwhile) is
  // not compared.
  void AfterRun(uint32_t run, uint32_t length, const int32_t* counts);

 private:
  // The change the buffer holds for run, or -1 for the buffer as loaded.
  int ChangeOfRun(uint32_t run) const;
  const TRecordChange& Change(int index) const;
  void Write(const TRecordChange& change, int tag);
  std::string BufferText(int change) const;

  uint8_t* data_;
  uint32_t runs_;
  uint32_t length_ = 0;  // the first run's
  TTagCounts first_{};
  std::vector<TRecordChange> changes_;
  int applied_ = -1;  // the change the buffer holds now, -1 for none
};
