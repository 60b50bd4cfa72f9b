// The plain reference. The contract: PlainRecords.h.
#include "PlainRecords.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

struct TTagAt {
  int Tag = -1;        // the listed tag whose text after "<" starts there, -1: none
  bool Whole = false;  // false: the bytes end inside that tag's text
};

// A whole match returns at once, even after a partial one. A partial match counts only if the
// bytes run out inside the tag's text, and the first such tag in list order is kept.
TTagAt TagAt(std::string_view bytes, std::size_t name) {
  TTagAt found;
  for (int i = 0; i < TagListCount; ++i) {
    const char* const text = TagList[i] + 1;  // "body>"
    const std::size_t length = std::strlen(text);
    std::size_t same = 0;
    while (same < length && name + same < bytes.size() && bytes[name + same] == text[same]) ++same;
    if (same == length) return {i, true};
    if (name + same == bytes.size() && found.Tag < 0) found.Tag = i;
  }
  return found;
}

TPlainRead Fault(TPlainRead read, std::size_t offset) {
  read.WellFormed = false;
  read.FaultOffset = offset;
  return read;
}

}  // namespace

TPlainRead PlainRead(std::string_view bytes) {
  TPlainRead read;
  std::size_t at = 0;  // where the next record starts
  while (at < bytes.size()) {
    if (bytes[at] != '<') return Fault(read, at);
    const bool closing = at + 1 < bytes.size() && bytes[at + 1] == '/';
    const std::size_t name = closing ? at + 2 : at + 1;
    const TTagAt tag = TagAt(bytes, name);
    // Needs five bytes from the "<" on: "<p>" alone at the end is a whole record but not counted,
    // while "<p>" and two more bytes is.
    const bool counted = !closing && at + 5 <= bytes.size();  // the counter's rule at the end
    if (tag.Tag < 0) return Fault(read, name);
    if (!tag.Whole) {
      read.CutShort = true;
      // For a lone "<body" the five bytes are there and the tag is kept; for "<bod" it is -1.
      read.CutCounted = counted ? tag.Tag : -1;
      return Fault(read, at);
    }
    const std::size_t end = name + std::strlen(TagList[tag.Tag]) - 1;  // just after the ">"
    // The two bytes after the ">" may be anything but "<", and either may be missing at the end of
    // the input. Then at passes the size below, which ends the loop.
    for (std::size_t i = end; i < end + 2 && i < bytes.size(); ++i) {
      if (bytes[i] == '<') return Fault(read, i);
    }
    ++read.Records;
    if (counted) ++read.Counts[static_cast<std::size_t>(tag.Tag)];
    at = end + 2;
  }
  return read;
}

TTagCounts ModelCounts(std::string_view bytes) {
  const TPlainRead read = PlainRead(bytes);
  if (!read.WellFormed && !read.CutShort) {
    throw std::invalid_argument("not records: a fault at offset " +
                                std::to_string(read.FaultOffset));
  }
  TTagCounts counts = read.Counts;
  // PlainRead returns before adding a cut record to Counts, so adding it here does not count it
  // twice.
  if (read.CutCounted >= 0) ++counts[static_cast<std::size_t>(read.CutCounted)];
  return counts;
}
