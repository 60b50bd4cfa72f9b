// A counter on std::string_view::find: one pass over the range per tag,
// each finding the whole tag text ("<body>") and counting it when it
// reaches the count (ReachesCount). One thread. It does not walk records,
// so malformed bytes cost it nothing but wrong counts; it never reads past
// the range, as find compares only inside the view.
#include <string_view>

#include "Counter.h"

const char* const CounterAuthor = "find";
const char* const CounterVersion = "1";

void InitCounter() {}

namespace {

int32_t CountText(std::string_view range, std::string_view tagText) {
  int32_t count = 0;
  for (std::size_t at = range.find(tagText); at != std::string_view::npos;
       at = range.find(tagText, at + tagText.size())) {
    count += ReachesCount(at, range.size()) ? 1 : 0;
  }
  return count;
}

}  // namespace

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  const std::string_view range(reinterpret_cast<const char*>(data), length);
  for (int i = 0; i < TagListCount; ++i) results[i] = CountText(range, TagList[i]);
  return TagListCount;
}
