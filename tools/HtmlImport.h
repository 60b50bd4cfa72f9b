// Real HTML documents as tag records, through the gumbo HTML5 parser: each
// start tag of one of the 20 names that the parser turns into an element
// (any case, any attributes, self-closing included) becomes an opening
// record, each end tag in the source a closing record, in source order, each
// followed by CR LF. Elements the parser infers without a tag in the source
// give nothing, and so do start tags that its tree builder ignores (a second
// <body>, <head> inside the body, <td> outside a table); comments, raw text
// of script and style and character references are not tags. End tags the
// parser drops as stray (no open element) are lost too.
//
// A document is parsed within a budget of memory and processor time that
// grows linearly with its size; one that needs more (deep nesting makes the
// tree builder slow) is refused, never half converted. The parts: the
// budgeted parse (HtmlParse.h), the tree walk (HtmlTree.h), the ordered
// pool (OrderedPool.h), reading (InputFile.h). Not here: finding the
// documents (HtmlDocuments.h) and writing the output (HtmlCommand.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Whether this build has the importer (gumbo was found at configure time).
bool HtmlImportAvailable();

struct THtmlRecords {
  std::string Records;  // the records, when Problem is empty
  std::string Problem;  // why the document gave no records: refused or unreadable
};

// The records of one document (its bytes, decoded by their byte-order mark:
// HtmlEncoding.h), or why it was refused.
THtmlRecords HtmlToRecords(std::string_view bytes);

// Reads and converts documents on up to `threads` threads and hands each
// result to `take` on the calling thread, in the order of `documents`.
void ImportHtmlDocuments(const std::vector<std::filesystem::path>& documents, unsigned threads,
                         const std::function<void(std::size_t index, THtmlRecords&& result)>& take);
