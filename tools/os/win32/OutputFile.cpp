// The output file on Windows: a temporary ".NAME.tagdata-PID-N" in the
// target's folder, opened for deletion on close and without sharing but
// for deletion, so that however the run ends (an interrupt, Task Manager,
// a signal under Wine) the system removes it, and that another run's sweep
// can tell it is held. When complete it gets a second name by a hard link
// (or, where the file system has none, a copy), which is moved over the
// target with MoveFileExW; closing the temporary then removes its own
// name. Refused up front, with nothing created: a folder, a device name
// (NUL, CON, COM1, ...), a stream name ("FILE:STREAM"), a read-only file,
// a file another program holds open without sharing or runs from. A
// symbolic link to a file is written through.
#include "../OutputFile.h"

#include <windows.h>

#include "../Interrupts.h"
#include "../common/OutputFileShared.h"
#include "Text.h"

using output::Fail;
using output::Refuse;

struct TOutputFile::TState {
  std::string Named;       // the -o path as given, for messages
  std::wstring Target;     // the file replaced
  std::wstring Folder;     // its folder, without the final separator
  std::wstring Name;       // its name in the folder
  std::wstring Temporary;  // the temporary's path
  HANDLE File = INVALID_HANDLE_VALUE;
  bool Replacing = false;
};

namespace output {

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((Wide(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(Utf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void RemoveIfAbandoned(const std::string& folder, const std::string& name) {
  // A live run holds its temporary without sharing reads: this open fails
  // with a sharing violation then, and otherwise removes the file on close.
  const HANDLE file =
      CreateFileW((Wide(folder) + L"\\" + Wide(name)).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                  OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace output

namespace {

using TState = TOutputFile::TState;

// The file a symbolic link leads to, in the "\\?\" form.
std::wstring FinalPath(HANDLE file) {
  const DWORD room = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  std::wstring path(room, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), room, FILE_NAME_NORMALIZED);
  path.resize(length);
  return path;
}

// Whether an open failed on something that is no file at all (under Wine a
// FIFO or a device outside the device names, such as Z:\dev\null).
bool NotAFile(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_HANDLE;
}

// Replacing needs write and delete access, which a program that holds the
// file without sharing (as TagBench does with data.bin) or runs from it
// denies.
void CheckReplaceable(const std::string& path, const std::wstring& target) {
  const HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      output::RefuseInUse(path);
    Fail("cannot replace " + path, error);
  }
  CloseHandle(probe);
}

// The -o rule for an existing path: only a writable regular file that no
// other program holds without sharing; a link is followed to its target.
void CheckExisting(TState& state, DWORD attributes) {
  const std::string& path = state.Named;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::string prefix = link ? "a symbolic link to " : "";
  const HANDLE file = CreateFileW(state.Target.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (link && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      Refuse(path, "a symbolic link to a missing file");
    if (NotAFile(error)) Refuse(path, prefix + "not a regular file");
    Fail("cannot create " + path, error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  if (link && disk && known) state.Target = FinalPath(file);
  CloseHandle(file);
  if (!disk) Refuse(path, prefix + "a device");
  if (!known) Fail("cannot create " + path, GetLastError());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    Refuse(path, prefix + "a folder");
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    Refuse(path, prefix + "a read-only file");
  CheckReplaceable(path, state.Target);
  state.Replacing = true;
}

void SplitTarget(TState& state) {
  const std::size_t slash = state.Target.find_last_of(L"\\/");
  state.Folder = state.Target.substr(0, slash);
  state.Name = state.Target.substr(slash + 1);
}

std::wstring TemporaryPath(const TState& state) {
  return state.Folder + L"\\" + Wide(output::TemporaryName(Utf8(state.Name)));
}

// Writes the whole temporary into path, a new file: for file systems
// without hard links. The copy is held without sharing as the temporary is.
HANDLE CopyInto(const TState& state, const std::wstring& path) {
  const HANDLE copy = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) Fail("cannot write " + state.Named, GetLastError());
  LARGE_INTEGER start{};
  bool copied = SetFilePointerEx(state.File, start, nullptr, FILE_BEGIN) != 0;
  static char buffer[1 << 20];
  for (DWORD got = 1; copied && got > 0;) {
    DWORD written = 0;
    copied = ReadFile(state.File, buffer, sizeof buffer, &got, nullptr) &&
             WriteFile(copy, buffer, got, &written, nullptr) && written == got;
  }
  if (!copied) {
    const DWORD error = GetLastError();
    CloseHandle(copy);
    DeleteFileW(path.c_str());
    Fail("cannot write " + state.Named, error);
  }
  return copy;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    return known;
  };
  return identify(a, first) && identify(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

TOutputFile::TOutputFile(const std::string& path) : state_(std::make_unique<TState>()) {
  output::RequireName(path);
  TState& state = *state_;
  state.Named = path;
  if (NamesDevice(Wide(path))) Refuse(path, "a device");
  state.Target = SystemPath(path);
  if (state.Target.substr(state.Target.find_last_of(L"\\/") + 1).find(L':') != std::wstring::npos)
    Refuse(path, "a name with \":\" (a stream of another file)");
  const DWORD attributes = GetFileAttributesW(state.Target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    CheckExisting(state, attributes);
  } else if (const DWORD error = GetLastError();
             error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    if (NotAFile(error)) Refuse(path, "not a regular file");
    Fail("cannot create " + path, error);
  }
  output::DeclareUnwritten(path, state.Replacing);
  SplitTarget(state);
  output::RemoveLeftTemporaries(Utf8(state.Folder), Utf8(state.Name));
  state.Temporary = TemporaryPath(state);
  state.File =
      CreateFileW(state.Temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (state.File == INVALID_HANDLE_VALUE) Fail("cannot create " + path, GetLastError());
}

TOutputFile::~TOutputFile() {
  // Closing removes the temporary's name (and with it the file, unless it
  // was put in place under another name).
  if (state_->File != INVALID_HANDLE_VALUE) CloseHandle(state_->File);
}

void TOutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(state_->File, bytes.data(), chunk, &written, nullptr))
      Fail("cannot write " + state_->Named, GetLastError());
    if (written == 0) Fail("cannot write " + state_->Named, ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
}

void TOutputFile::Commit() {
  TState& state = *state_;
  // From here the file may be in place at any moment: an interrupt now must
  // not say that it was left as it was.
  THeldInterrupts held;
  // The second name stays held (by the temporary's handle, or the copy's)
  // until it is moved: a sweep meanwhile leaves it alone.
  const std::wstring complete = TemporaryPath(state);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!CreateHardLinkW(complete.c_str(), state.Temporary.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED)
      Fail("cannot write " + state.Named, error);
    copy = CopyInto(state, complete);
  }
  const bool moved = MoveFileExW(complete.c_str(), state.Target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  const DWORD error = GetLastError();
  if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
  if (!moved) {
    DeleteFileW(complete.c_str());
    Fail("cannot replace " + state.Named, error);
  }
  output::DeclareInPlace(state.Named);
}
