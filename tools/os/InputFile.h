// Reading TagData's input files: only regular files are opened, and never
// in a way that blocks (a FIFO or a device is refused before anything is
// read). Not here: what the bytes mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// A file read through views of its bytes (mapped, not copied). Its size is
// taken when it is opened.
class TInputFile {
 public:
  // Raises std::runtime_error "PATH: reason" (such as "not a regular file").
  explicit TInputFile(const std::string& path);
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  uint64_t Size() const;
  // The most bytes one view holds: the whole file where the address space
  // allows it, a window of the file on Windows.
  std::size_t LargestView() const;
  // Bytes [offset, offset + length) of the file, which must lie within
  // Size() and LargestView(); valid until the next call.
  std::string_view View(uint64_t offset, std::size_t length);

  struct TState;  // the platform's part

 private:
  std::unique_ptr<TState> state_;
};

// While a TInputFile is read: a file that shrinks under its views ends the
// program with status 1 and the line "PROGRAM: PATH shrank while it was
// read" (on POSIX, instead of SIGBUS; on Windows a mapped file cannot
// shrink, so nothing is needed).
void ReportShrinkingFile(const std::string& program, const std::string& path);

// Reads the whole regular file into text; empty on success, else why not
// ("cannot read: ...", "not a regular file").
std::string ReadWholeFile(const std::filesystem::path& path, std::string& text);
