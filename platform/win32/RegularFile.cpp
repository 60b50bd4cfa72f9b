// Opening an input file on Windows: a device name is refused before it is
// opened (opening COM1 may wait for the port), anything that the system
// does not call a disk file or that is a folder after it is opened.
#include "../RegularFile.h"

#include <windows.h>

#include "../SystemError.h"
#include "../WindowsPaths.h"

namespace plat {

intptr_t OpenRegularFile(const std::string& path, TSharing sharing, std::string& problem) {
  const std::wstring wide = SystemPath(path);
  if (NamesDevice(Wide(path)) || NamesDevice(wide)) {
    problem = NotRegular;
    return NoFile;
  }
  const DWORD share = sharing == TSharing::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = SystemErrorText(GetLastError());
    return NoFile;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    problem = NotRegular;
    return NoFile;
  }
  return reinterpret_cast<intptr_t>(file);
}

void CloseFile(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace plat
