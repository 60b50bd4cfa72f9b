// The record writer and the totals' conversion. The contract: RecordFormat.h.
#include "RecordFormat.h"

void AppendRecord(std::string& out, int tag, bool closing, std::string_view ends) {
  out.append(closing ? "</" : "<").append(TagList[tag] + 1).append(ends);
}

TTagCounts AsTagCounts(const TTagTotals& totals) {
  TTagCounts counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<int32_t>(totals[i]);
  return counts;
}
