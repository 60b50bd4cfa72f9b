// Finding the documents for TagData html: files as given, and the *.html
// and *.htm files of folders searched recursively. Not here: reading them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The documents named by the inputs, sorted and each once. Symbolic links to
// folders are not followed (no loops); an unreadable folder is reported on
// standard error, counted in unreadable and skipped. Raises TUsageError for
// an input that is neither a file nor a folder, std::runtime_error for a
// missing one.
std::vector<std::filesystem::path> HtmlDocuments(const std::vector<std::string>& inputs,
                                                 uint64_t& unreadable);
