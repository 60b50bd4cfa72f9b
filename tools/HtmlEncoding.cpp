// Byte-order mark sniffing and UTF-16 to UTF-8. A UTF-16 document that is
// cut inside a code unit or holds a surrogate without its partner is
// refused rather than read with replacement characters: its tags would
// still come out, but from a file that is most likely not what it claims.
#include "HtmlEncoding.h"

#include <cstdint>

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
  auto put = [&](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

std::string UnpairedAt(std::size_t offset) {
  return "refused: not UTF-16: a surrogate without its partner at byte " + std::to_string(offset);
}

// units: the bytes after the mark; offsets in messages count the mark too.
TDecodedHtml DecodeUtf16(std::string_view units, bool bigEndian, std::string& buffer) {
  constexpr std::size_t Mark = 2;
  if (units.size() % 2 != 0) {
    return {
        {},
        "refused: not UTF-16: " + std::to_string(Mark + units.size()) + " bytes, an odd number"};
  }
  auto unitAt = [&](std::size_t i) -> uint32_t {
    const uint32_t first = static_cast<uint8_t>(units[i]);
    const uint32_t second = static_cast<uint8_t>(units[i + 1]);
    return bigEndian ? (first << 8u) | second : (second << 8u) | first;
  };
  buffer.clear();
  buffer.reserve(units.size() * 3 / 2);
  for (std::size_t i = 0; i < units.size(); i += 2) {
    const uint32_t unit = unitAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      AppendUtf8(buffer, unit);
      continue;
    }
    if (unit > 0xDBFF || i + 2 >= units.size()) return {{}, UnpairedAt(Mark + i)};
    const uint32_t low = unitAt(i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return {{}, UnpairedAt(Mark + i)};
    AppendUtf8(buffer, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    i += 2;
  }
  return {buffer, {}};
}

}  // namespace

TDecodedHtml DecodeHtml(std::string_view bytes, std::string& buffer) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {bytes.substr(3), {}};
  if (bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(bytes.substr(2), false, buffer);
  if (bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(bytes.substr(2), true, buffer);
  return {bytes, {}};
}
