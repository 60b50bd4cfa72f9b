// Text and paths for the Win32 implementations.
#include "Text.h"

// Converts text between UTF-8 and UTF-16, makes paths absolute and puts system error codes into
// words. Both conversions call the system twice, first to measure and then to fill a string of
// exactly that size. SystemPath builds on Wide.
std::wstring Wide(const std::string& text) {
  // The system call rejects a length of 0, so empty text returns early.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// Resolves against the current folder first, because the system takes a "\\?\" path literally,
// without resolving "..".
std::wstring SystemPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD room = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (room == 0) return wide;
  std::wstring full(room, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), room, full.data(), nullptr);
  // room counted the terminating null; length does not.
  full.resize(length);
  // Below MAX_PATH less room for the temporary's name the plain form works.
  if (full.size() < MAX_PATH - 64 || full.rfind(L"\\\\?\\", 0) == 0) return full;
  // "\\server\share\f" becomes "\\?\UNC\server\share\f". Paths already in "\\?\" form also begin
  // with two backslashes, so they must have returned before this test.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Several codes share the wording POSIX systems use; unlisted ones keep their number, as in
// "Windows error 1234".
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "in use by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "Invalid argument";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "Broken pipe";
    default:
      return "Windows error " + std::to_string(error);
  }
}
