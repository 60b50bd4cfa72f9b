// The file that a TagData subcommand writes: the -o path rule, and a
// temporary file in the target's folder that is put in place of the target
// only when complete, so that a failed or interrupted run leaves the old
// file as it was. Not here: what is written, and the interrupt handlers
// (Interrupts.h), which this keeps informed.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// An -o path that TagData will not replace (a usage error, exit status 2).
struct TOutputPathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  struct TState;  // the platform's part

 private:
  std::unique_ptr<TState> state_;
};
