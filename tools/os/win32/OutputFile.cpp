// The output file on Windows: a hidden-by-name temporary
// (".NAME.tagdata-PID-N") in the target's folder, opened without sharing
// but for deletion (so that the interrupt handler can remove it), moved
// over the target with MoveFileExW when complete. Refused up front, with
// nothing created: a folder, a device name (NUL, CON, COM1, ...), a stream
// name ("FILE:STREAM"), a read-only file, a file another program holds
// open without sharing. A
// symbolic link to a file is written through.
#include "../OutputFile.h"

#include <windows.h>

#include <cwctype>
#include <random>

#include "../Interrupts.h"
#include "Text.h"

struct TOutputFile::TState {
  std::string Named;       // the -o path as given, for messages
  std::wstring Target;     // the file replaced
  std::wstring Folder;     // its folder, without the final separator
  std::wstring Name;       // its name in the folder
  std::wstring Temporary;  // the temporary's path
  HANDLE File = INVALID_HANDLE_VALUE;
  bool Replacing = false;
  bool Committed = false;
};

namespace {

using TState = TOutputFile::TState;

[[noreturn]] void Fail(const std::string& what, DWORD error) {
  throw std::runtime_error(what + ": " + ErrorText(error));
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw TOutputPathError("-o " + path + ": " + why +
                         " (-o replaces only a regular file or makes a new one)");
}

// Whether the last part of path is a name Windows keeps for a device in
// every folder: CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, also
// with an extension; or path is in the device namespace ("\\.\").
bool NamesDevice(const std::wstring& path) {
  if (path.rfind(L"\\\\.\\", 0) == 0 || path.rfind(L"//./", 0) == 0) return true;
  std::wstring name = path.substr(path.find_last_of(L"\\/:") + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" ||
      name == L"CONOUT$")
    return true;
  return name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0) &&
         name[3] >= L'0' && name[3] <= L'9';
}

// The file a symbolic link leads to, in the "\\?\" form.
std::wstring FinalPath(HANDLE file) {
  const DWORD room = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  std::wstring path(room, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), room, FILE_NAME_NORMALIZED);
  path.resize(length);
  return path;
}

// The -o rule for an existing path: only a writable regular file that no
// other program holds without sharing; a link is followed to its target.
void CheckExisting(TState& state, DWORD attributes) {
  const std::string& path = state.Named;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const HANDLE file = CreateFileW(state.Target.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (link && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      Refuse(path, "a symbolic link to a missing file");
    Fail("cannot create " + path, error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  if (link && disk && known) state.Target = FinalPath(file);
  CloseHandle(file);
  const std::string prefix = link ? "a symbolic link to " : "";
  if (!disk) Refuse(path, prefix + "a device");
  if (!known) Fail("cannot create " + path, GetLastError());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    Refuse(path, prefix + "a folder");
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    Refuse(path, prefix + "a read-only file");
  // Replacing needs delete access, which a program that holds the file
  // without sharing (as TagBench does with data.bin) denies.
  const HANDLE probe = CreateFileW(state.Target.c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
      throw TOutputPathError("-o " + path + ": in use by another program; it was left as it was");
    Fail("cannot replace " + path, error);
  }
  CloseHandle(probe);
  state.Replacing = true;
}

void SplitTarget(TState& state) {
  const std::size_t slash = state.Target.find_last_of(L"\\/");
  state.Folder = state.Target.substr(0, slash);
  state.Name = state.Target.substr(slash + 1);
}

std::wstring TemporaryPath(const TState& state) {
  static std::random_device entropy;
  return state.Folder + L"\\." + state.Name + L".tagdata-" +
         std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(entropy());
}

// A run ended from outside (Task Manager) leaves ".NAME.tagdata-PID-N"; the
// next run for the same target removes those whose process is gone.
void RemoveLeftTemporaries(const TState& state) {
  const std::wstring prefix = L"." + state.Name + L".tagdata-";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((state.Folder + L"\\" + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD pid = std::wcstoul(found.cFileName + prefix.size(), nullptr, 10);
    const HANDLE process = pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
    if (process != nullptr) {
      CloseHandle(process);
    } else if (pid != 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
      DeleteFileW((state.Folder + L"\\" + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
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
  if (path.empty()) throw TOutputPathError("-o needs a file name");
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
    Fail("cannot create " + path, error);
  }
  SplitTarget(state);
  RemoveLeftTemporaries(state);
  state.Temporary = TemporaryPath(state);
  state.File = CreateFileW(state.Temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (state.File == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    state.Temporary.clear();
    Fail("cannot create " + path, error);
  }
  SetInterruptedTemporary(Utf8(state.Temporary));
  SetInterruptedOutcome(state.Replacing ? "; " + path + " was left as it was"
                                        : "; " + path + " was not written");
}

TOutputFile::~TOutputFile() {
  if (state_->File != INVALID_HANDLE_VALUE) CloseHandle(state_->File);
  if (!state_->Committed && !state_->Temporary.empty()) DeleteFileW(state_->Temporary.c_str());
  SetInterruptedTemporary("");
  SetInterruptedOutcome("");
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
  const BOOL closed = CloseHandle(state.File);
  state.File = INVALID_HANDLE_VALUE;
  if (!closed) Fail("cannot write " + state.Named, GetLastError());
  if (!MoveFileExW(state.Temporary.c_str(), state.Target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail("cannot replace " + state.Named, GetLastError());
  }
  state.Committed = true;
  SetInterruptedTemporary("");
  SetInterruptedOutcome("; " + state.Named + " is in place, its counts were not all printed");
}
