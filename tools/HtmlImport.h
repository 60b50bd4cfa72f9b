// Real HTML documents as tag records, through the gumbo HTML5 parser: each
// start tag of one of the 20 names in the source (any case, any attributes,
// self-closing included) becomes an opening record, each end tag in the
// source a closing record, in source order, each followed by CR LF.
// Elements the parser infers without a tag in the source give nothing;
// comments, raw text of script and style and character references are not
// tags. End tags the parser drops as stray (no open element) are lost too.
#pragma once

#include <string>
#include <string_view>

// Whether this build has the importer (gumbo was found at configure time).
bool HtmlImportAvailable();

// The records of one document.
std::string HtmlToRecords(std::string_view html);
