// The file stream on POSIX descriptors, opened by the input rule of
// RegularFile.h: a directory, a FIFO or a device named like the input is
// refused as not openable.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../Errors.h"
#include "../FileStream.h"
#include "../Format.h"
#include "../RegularFile.h"

namespace plat {

TFileStream::TFileStream(const char* fileName) : handle_(-1), name_(fileName) {
  std::string problem;
  handle_ = OpenRegularFile(fileName, TSharing::Exclusive, problem);
  if (handle_ == NoFile) RaiseError(ErrorKind::FileOpen, Format("Cannot open file %s", fileName));
}

TFileStream::~TFileStream() { CloseFile(handle_); }

uint64_t TFileStream::Size() const {
  struct stat status {};
  if (fstat(static_cast<int>(handle_), &status) != 0) {
    RaiseError(ErrorKind::InputOutput,
               Format("Cannot get the size of file %s: %s", name_.c_str(), std::strerror(errno)));
  }
  return static_cast<uint64_t>(status.st_size);
}

uint32_t TFileStream::Read(void* buffer, uint32_t count) {
  // read() may deliver less than asked (Linux stops near 2 GiB per call), so
  // one request here is as many calls as it takes to reach count or the end.
  auto* next = static_cast<char*>(buffer);
  uint32_t delivered = 0;
  while (delivered < count) {
    const ssize_t got = ::read(static_cast<int>(handle_), next + delivered, count - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      RaiseError(ErrorKind::InputOutput,
                 Format("Cannot read file %s: %s", name_.c_str(), std::strerror(errno)));
    }
    if (got == 0) break;
    delivered += static_cast<uint32_t>(got);
  }
  return delivered;
}

}  // namespace plat
