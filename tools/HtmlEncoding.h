// A document's bytes as the UTF-8 text the HTML parser reads, chosen by the
// byte-order mark as HTML5's encoding sniffing starts: EF BB BF is UTF-8,
// FF FE UTF-16 little endian, FE FF UTF-16 big endian; the mark itself is
// not text. Without a mark the bytes are UTF-8 already. Not here: the
// <meta charset> prescan and the legacy single-byte encodings.
#pragma once

#include <string>
#include <string_view>

struct TDecodedHtml {
  std::string_view Text;  // UTF-8, in the bytes or in the buffer; empty on a problem
  std::string Problem;    // why the bytes cannot be decoded ("refused: ...")
};

// Decodes bytes, writing into buffer when they are UTF-16.
TDecodedHtml DecodeHtml(std::string_view bytes, std::string& buffer);
