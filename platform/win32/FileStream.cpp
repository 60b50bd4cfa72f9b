// The file stream on a Win32 file handle: an existing file, read access,
// share mode 0 (no other opener may read or write it while it is open).
#include <windows.h>

#include "../Errors.h"
#include "../FileStream.h"
#include "../Format.h"

namespace plat {

static HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

TFileStream::TFileStream(const char* fileName) : handle_(0), name_(fileName) {
  const HANDLE file = CreateFileA(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    RaiseError(ErrorKind::FileOpen, Format("Cannot open file %s", fileName));
  }
  handle_ = reinterpret_cast<intptr_t>(file);
}

TFileStream::~TFileStream() { CloseHandle(AsHandle(handle_)); }

uint64_t TFileStream::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle_), &size)) {
    RaiseError(ErrorKind::InputOutput, Format("Cannot get the size of file %s: Windows error %d",
                                              name_.c_str(), static_cast<int>(GetLastError())));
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
      RaiseError(ErrorKind::InputOutput, Format("Cannot read file %s: Windows error %d",
                                                name_.c_str(), static_cast<int>(GetLastError())));
    }
    if (got == 0) break;
    delivered += got;
  }
  return delivered;
}

}  // namespace plat
