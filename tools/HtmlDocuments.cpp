// The folder walk of TagData html.
#include "HtmlDocuments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "CommandLine.h"

namespace {

namespace fs = std::filesystem;

// Looks only at the last extension, in any case: "INDEX.HTM" passes, "page.html.bak" does not. The
// lambda takes unsigned char because std::tolower is undefined for negative values.
bool IsHtmlFile(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".html" || extension == ".htm";
}

void AddFolderDocuments(const fs::path& folder, std::vector<fs::path>& documents,
                        uint64_t& unreadable) {
  // Folders still to be read are kept in a list instead of recursing. The order of the walk does
  // not matter, since HtmlDocuments sorts the result.
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    const fs::path current = folders.back();
    folders.pop_back();
    std::error_code error;
    // With an error code nothing is thrown here: a folder that cannot be opened skips the loop,
    // and a failed increment ends it. Documents found before that are kept.
    fs::directory_iterator entries(current, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::directory_entry& entry = *entries;
      std::error_code kind;
      // is_directory follows links, so a link to a folder needs the second test. It then fails the
      // branch below as well, even when it is named "x.html".
      if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
        folders.push_back(entry.path());
      } else if (IsHtmlFile(entry.path()) && !entry.is_directory(kind)) {
        // Also a *.html that is no regular file (a FIFO, a dangling link):
        // reading it names the reason.
        documents.push_back(entry.path());
      }
    }
    if (error) {
      std::fprintf(stderr, "TagData html: %s: cannot read folder: %s; skipped\n",
                   current.string().c_str(), error.message().c_str());
      ++unreadable;
    }
  }
}

}  // namespace

std::vector<fs::path> HtmlDocuments(const std::vector<std::string>& inputs, uint64_t& unreadable) {
  std::vector<fs::path> documents;
  for (const std::string& input : inputs) {
    std::error_code error;
    // Follows links, so a linked folder named as an input is searched, unlike one met inside a
    // folder.
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      AddFolderDocuments(input, documents, unreadable);
    } else if (fs::is_regular_file(status)) {
      documents.push_back(input);
    } else if (fs::exists(status)) {
      throw TUsageError(input + ": not a regular file or folder");
    } else if (!error || error == std::errc::no_such_file_or_directory) {
      // A missing input stops the whole command, while an unreadable one is only passed on.
      throw std::runtime_error(input + ": no such file or folder");
    } else {
      documents.push_back(input);  // unreadable: reading it names the reason, the others go on
    }
  }
  // std::unique removes only neighbours, so sorting comes first. Paths are compared as written:
  // "a.html" and "./a.html" both stay.
  std::sort(documents.begin(), documents.end());
  documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
  return documents;
}
