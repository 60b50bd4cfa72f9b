#include "RecordCheck.h"

#include <cstring>

namespace {

// Bytes as text for a message: printable ASCII as is, others as \xNN.
std::string Shown(std::string_view bytes) {
  std::string shown = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown.push_back(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown.push_back(hex[byte >> 4]);
      shown.push_back(hex[byte & 15]);
    }
  }
  return shown + "\"";
}

// The listed tag whose text after "<" starts at name; -1 when none does.
// partial is set when the bytes end inside what could still be a tag.
int TagNamed(std::string_view bytes, std::size_t name, bool& partial) {
  const std::string_view rest = bytes.substr(name);
  partial = false;
  for (int i = 0; i < TagListCount; ++i) {
    const std::string_view text = std::string_view(TagList[i]).substr(1);
    if (rest.substr(0, text.size()) == text) return i;
    if (rest.size() < text.size() && text.substr(0, rest.size()) == rest) partial = true;
  }
  return -1;
}

TCheckResult Faulty(TCheckResult result, uint64_t offset, std::string what) {
  result.WellFormed = false;
  result.FaultOffset = offset;
  result.Fault = std::move(what);
  return result;
}

}  // namespace

TCheckResult CheckRecords(std::string_view bytes) {
  TCheckResult result;
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    if (bytes[at] != '<') {
      return Faulty(result, at, "expected \"<\" to start a record, found " + Shown(bytes.substr(at, 1)));
    }
    const bool closing = at + 1 < size && bytes[at + 1] == '/';
    const std::size_t name = at + 1 + (closing ? 1 : 0);
    bool partial = false;
    const int tag = TagNamed(bytes, name, partial);
    if (tag < 0 && (partial || name >= size)) {
      return Faulty(result, at, "record cut short: " + Shown(bytes.substr(at)));
    }
    if (tag < 0) {
      const std::size_t shownEnd = bytes.find('>', name);
      const std::size_t shownLength = shownEnd == std::string_view::npos ? 12 : shownEnd + 1 - name;
      return Faulty(result, name, "unlisted tag name " + Shown(bytes.substr(name, std::min<std::size_t>(shownLength, 16))));
    }
    const std::size_t end = name + std::strlen(TagList[tag]) - 1;
    // The last record may lack its trailing bytes; none of them may be "<".
    for (std::size_t trailing = end; trailing < end + 2 && trailing < size; ++trailing) {
      if (bytes[trailing] == '<') return Faulty(result, trailing, "\"<\" inside the two bytes after a record");
    }
    ++result.Records;
    if (!closing && at + 5 <= size) ++result.Counts[static_cast<std::size_t>(tag)];
    at = end + 2;
  }
  return result;
}
