// What the subcommands write for a person: the counts on standard output,
// and a progress line on standard error, shown only on a terminal. Not
// here: error lines (each subcommand's own).
#pragma once

#include <cstdint>
#include <string>

#include "RecordGen.h"

// The 20 lines "TAG = COUNT", in TagList order, on standard output.
void PrintTotals(const TTagTotals& totals);

// What the line that names a written or checked file adds about its size:
// where TagBench stops (4 GiB), and where a 32-bit TagBench.exe does (more
// than 2 GiB only on 64-bit Windows); empty below that.
std::string SizeNote(uint64_t size);

// "1 record", "2 records".
std::string Plural(uint64_t count, const char* noun);

// A progress line on standard error, only when that is a terminal; cleared
// before anything else is written there or to standard output.
class TProgress {
 public:
  explicit TProgress(const char* what, bool wanted = true);
  ~TProgress() { Clear(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
  void Show(const std::string& state);
  void Clear();

 private:
  const char* what_;
  bool shown_;
  std::string last_;
};
