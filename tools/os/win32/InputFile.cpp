// Input files on Windows: the file opened for reading by the platform's
// input rule (RegularFile.h; others may read and write it, but while it is
// mapped nobody can make it shorter), mapped in
// windows of ViewBytes, so that a file of several GiB needs no more than
// that of a 32-bit address space. Documents are read with ReadFile.
#include "../InputFile.h"

#include <windows.h>

#include <stdexcept>

#include "RegularFile.h"
#include "Text.h"

namespace {

constexpr std::size_t ViewBytes = 64u << 20;

// A regular file opened for reading, or INVALID_HANDLE_VALUE and why not.
HANDLE OpenRegularFile(const std::string& path, std::string& problem) {
  return reinterpret_cast<HANDLE>(
      plat::OpenRegularFile(path, plat::TSharing::ReadAndWrite, problem));
}

}  // namespace

struct TInputFile::TState {
  std::string Path;
  HANDLE File = INVALID_HANDLE_VALUE;
  HANDLE Mapping = nullptr;
  uint64_t Size = 0;
  void* Mapped = nullptr;
};

TInputFile::TInputFile(const std::string& path) : state_(std::make_unique<TState>()) {
  TState& state = *state_;
  state.Path = path;
  std::string problem;
  state.File = OpenRegularFile(path, problem);
  if (state.File == INVALID_HANDLE_VALUE) throw std::runtime_error(path + ": " + problem);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(state.File, &size))
    throw std::runtime_error(path + ": " + ErrorText(GetLastError()));
  state.Size = static_cast<uint64_t>(size.QuadPart);
  if (state.Size == 0) return;
  state.Mapping = CreateFileMappingW(state.File, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (state.Mapping == nullptr) throw std::runtime_error(path + ": " + ErrorText(GetLastError()));
}

TInputFile::~TInputFile() {
  if (state_->Mapped != nullptr) UnmapViewOfFile(state_->Mapped);
  if (state_->Mapping != nullptr) CloseHandle(state_->Mapping);
  if (state_->File != INVALID_HANDLE_VALUE) CloseHandle(state_->File);
}

uint64_t TInputFile::Size() const { return state_->Size; }

std::size_t TInputFile::LargestView() const { return ViewBytes; }

std::string_view TInputFile::View(uint64_t offset, std::size_t length) {
  TState& state = *state_;
  if (state.Mapped != nullptr) UnmapViewOfFile(state.Mapped);
  state.Mapped = nullptr;
  if (length == 0) return {};
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const uint64_t base = offset - offset % system.dwAllocationGranularity;
  const std::size_t lead = static_cast<std::size_t>(offset - base);
  state.Mapped = MapViewOfFile(state.Mapping, FILE_MAP_READ, static_cast<DWORD>(base >> 32),
                               static_cast<DWORD>(base), lead + length);
  if (state.Mapped == nullptr)
    throw std::runtime_error(state.Path + ": " + ErrorText(GetLastError()));
  return {static_cast<const char*>(state.Mapped) + lead, length};
}

void ReportShrinkingFile(const std::string&, const std::string&) {}

std::string ReadWholeFile(const std::filesystem::path& path, std::string& text) {
  std::string problem;
  const HANDLE file = OpenRegularFile(Utf8(path.native()), problem);
  if (file == INVALID_HANDLE_VALUE)
    return problem == plat::NotRegular ? problem : "cannot read: " + problem;
  text.clear();
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return "cannot read: " + ErrorText(error);
    }
    if (got == 0) break;
    text.append(buffer, got);
  }
  CloseHandle(file);
  return {};
}
