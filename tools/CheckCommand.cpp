// TagData check: one file, checked in views the platform can map.
#include <cstdio>

#include "CheckFile.h"
#include "Counter.h"
#include "InputFile.h"
#include "Messages.h"
#include "Subcommands.h"

// Takes one operand to an exit status: the file is opened, CheckInViews walks it through a
// callback that maps each view, and the outcome is either a fault with its byte offset or the tag
// totals and a summary line. Wrong operands are thrown before the file is opened.
int RunCheck(const TParsedArgs& args) {
  const TArgs& files = args.Operands;
  if (files.size() == 1 && files[0].empty()) throw TUsageError("the file name is empty");
  if (files.size() != 1) throw TUsageError("check takes one FILE");
  const std::string& path = files[0];
  TInputFile file(path);
  ReportShrinkingFile("TagData check", path);
  // The window is never below SmallestCheckWindow, as CheckInViews cuts a view near its end and
  // needs room for that.
  const TCheckResult result =
      CheckInViews(file.Size(), std::max(file.LargestView(), SmallestCheckWindow),
                   [&](uint64_t offset, std::size_t length) { return file.View(offset, length); });
  if (!result.WellFormed) {
    std::fprintf(stderr, "TagData check: %s: offset %llu: %s\n", path.c_str(),
                 static_cast<unsigned long long>(result.FaultOffset), result.Fault.c_str());
    return ExitMalformed;
  }
  PrintTotals(result.Counts);
  std::fprintf(stderr, "TagData check: %s: well-formed, %s, %llu bytes%s\n", path.c_str(),
               Plural(result.Records, "record").c_str(),
               static_cast<unsigned long long>(file.Size()), SizeNote(file.Size()).c_str());
  return ExitOk;
}
