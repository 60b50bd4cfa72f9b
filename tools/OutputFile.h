// The file that a TagData subcommand writes, and the signals that may stop
// it: the -o path rule, a temporary file in the target's folder renamed into
// place only when complete, and SIGINT, SIGTERM and SIGHUP, which remove the
// temporary, say what was left unwritten and end the program with status
// 128 + the signal's number. Not here: what is written.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// An -o path that TagData will not replace (a usage error, exit status 2).
struct TOutputPathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Installs the interrupt handlers for the program named `program` (such as
// "TagData gen"), leaving alone those the parent ignores, and ignores
// SIGPIPE and SIGXFSZ, so a closed pipe or the file size limit is a write
// error.
void InstallInterruptHandlers(const std::string& program);

// While checking a mapped file: a file that shrinks under the mapping ends
// the program with status 1 and a line naming it, instead of SIGBUS.
void ReportShrinkingFile(const std::string& program, const std::string& path);

// Whether the two paths name one existing file (after symbolic links).
bool SameFile(const std::string& a, const std::string& b);

class TOutputFile {
 public:
  // Applies the -o rule (a regular file, a missing name in an existing
  // folder, or a symbolic link to a regular file, which is written through;
  // anything else raises TOutputPathError) and opens the temporary file.
  explicit TOutputFile(const std::string& path);
  ~TOutputFile();  // removes the temporary unless committed
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  void Write(std::string_view bytes);
  // Puts the complete file in place of the target.
  void Commit();
  // The path that Commit replaces (a symbolic link's target).
  const std::string& Target() const { return target_; }

 private:
  [[noreturn]] void Fail(const std::string& what, int error) const;
  bool LinkInto(const std::string& path) const;

  std::string named_;   // the -o path as given, for messages
  std::string target_;  // the file replaced
  std::string folder_;
  std::string temporary_;  // a named temporary, when the folder has no unnamed ones
  int fd_ = -1;
  bool unnamed_ = false;
  bool committed_ = false;
  int mode_ = 0666;  // of the new file: the replaced file's own, or 0666 less the umask
  bool replacing_ = false;
  long owner_ = -1;  // of the replaced file
  long group_ = -1;
};
