// The windowed check. Every view starts at a record boundary of the whole
// file's walk. Records are at most 11 bytes and the checker reads at most 16
// bytes from a record's start, so within a view every record that starts
// well before its end is confirmed or faulted as in the whole file: a fault
// there is the file's fault, and otherwise the view is cut at a "<" near its
// end, which in confirmed records can only start a record.
#include "CheckFile.h"

#include <stdexcept>
#include <string>

namespace {

// A fault at least this many bytes before a view's end is the whole file's.
constexpr std::size_t Reach = 64;
// A view is cut at the first "<" this many bytes before its end.
constexpr std::size_t CutFrom = 96;

// The totals so far with the part checked from start.
TCheckResult Joined(const TCheckResult& total, const TCheckResult& part, uint64_t start) {
  TCheckResult joined = part;
  joined.FaultOffset = part.WellFormed ? 0 : start + part.FaultOffset;
  joined.Records += total.Records;
  for (std::size_t i = 0; i < joined.Counts.size(); ++i) joined.Counts[i] += total.Counts[i];
  return joined;
}

// Whether a ">" lies at or after offset, searched one view at a time.
bool BracketFrom(uint64_t offset, uint64_t size, std::size_t window, const TViewReader& view) {
  while (offset < size) {
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(window, size - offset));
    if (view(offset, length).find('>') != std::string_view::npos) return true;
    offset += length;
  }
  return false;
}

// The fault found at part.FaultOffset of the view from start, named as the
// whole file's check names it: its message shows the bytes up to the next
// ">" anywhere in the file, so the copy checked again ends in one when the
// file has one further on.
TCheckResult WholeFileFault(std::string_view bytes, uint64_t start, const TCheckResult& part,
                            uint64_t size, std::size_t window, const TViewReader& view) {
  const std::size_t shown = static_cast<std::size_t>(part.FaultOffset) + Reach;
  std::string copy(bytes.substr(0, shown));
  if (BracketFrom(start + shown, size, window, view)) copy.push_back('>');
  return CheckRecords(copy);
}

// The first "<" from CutFrom bytes before the view's end on.
std::size_t CutPoint(std::string_view bytes) {
  const std::size_t cut = bytes.find('<', bytes.size() - CutFrom);
  if (cut == std::string_view::npos || cut + Reach > bytes.size())
    throw std::logic_error("the record walk lost its way");
  return cut;
}

}  // namespace

TCheckResult CheckInViews(uint64_t size, std::size_t window, const TViewReader& view) {
  TCheckResult total;
  uint64_t start = 0;
  for (;;) {
    if (size - start <= window) {
      return Joined(total, CheckRecords(view(start, static_cast<std::size_t>(size - start))),
                    start);
    }
    const std::string_view bytes = view(start, window);
    const TCheckResult part = CheckRecords(bytes);
    if (!part.WellFormed && part.FaultOffset + Reach <= window) {
      return Joined(total, WholeFileFault(bytes, start, part, size, window, view), start);
    }
    const std::size_t cut = CutPoint(bytes);
    const TCheckResult tail = CheckRecords(bytes.substr(cut));
    total.Records += part.Records - tail.Records;
    for (std::size_t i = 0; i < total.Counts.size(); ++i)
      total.Counts[i] += part.Counts[i] - tail.Counts[i];
    start += cut;
  }
}
