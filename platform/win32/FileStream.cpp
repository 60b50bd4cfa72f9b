// The file stream on a Win32 file handle, opened by the input rule of
// RegularFile.h: an existing regular file, read access, share mode 0 (no
// other opener may read or write it while it is open).
#include <windows.h>

#include "../Errors.h"
#include "../FileStream.h"
#include "../Format.h"
#include "../RegularFile.h"
#include "../SystemError.h"

namespace plat {

static HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

TFileStream::TFileStream(const char* fileName) : handle_(NoFile), name_(fileName) {
  std::string problem;
  handle_ = OpenRegularFile(fileName, TSharing::Exclusive, problem);
  if (handle_ == NoFile) RaiseError(ErrorKind::FileOpen, Format("Cannot open file %s", fileName));
}

TFileStream::~TFileStream() { CloseFile(handle_); }

uint64_t TFileStream::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle_), &size)) {
    RaiseError(ErrorKind::InputOutput, Format("Cannot get the size of file %s: %s", name_.c_str(),
                                              SystemErrorText(GetLastError()).c_str()));
  }
  return static_cast<uint64_t>(size.QuadPart);
}

uint32_t TFileStream::Read(void* buffer, uint32_t count) {
  // ReadFile may deliver less than asked; one request here reads on until
  // count bytes or the end of the file.
  auto* next = static_cast<char*>(buffer);
  uint32_t delivered = 0;
  while (delivered < count) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), next + delivered, count - delivered, &got, nullptr)) {
      RaiseError(ErrorKind::InputOutput, Format("Cannot read file %s: %s", name_.c_str(),
                                                SystemErrorText(GetLastError()).c_str()));
    }
    if (got == 0) break;
    delivered += got;
  }
  return delivered;
}

}  // namespace plat
