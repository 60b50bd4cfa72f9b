// A read-only stream over an existing file: open, size, read.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

class TFileStream {
 public:
  // Opens an existing regular file for reading, not shared for writing with
  // other openers while open; raises a file-open error "Cannot open file %s".
  explicit TFileStream(const char* fileName);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // The file's size in bytes, asked anew; raises an input/output error.
  uint64_t Size() const;

  // Reads up to count bytes at the current position; returns the number
  // delivered, fewer only at the end of the file. Raises an input/output
  // error when the system reports a read failure.
  uint32_t Read(void* buffer, uint32_t count);

 private:
  intptr_t handle_;
  std::string name_;
};

}  // namespace plat
