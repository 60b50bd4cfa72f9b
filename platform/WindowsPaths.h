// Windows only: UTF-8 and the wide API's UTF-16, paths as the wide API
// takes them, and the names Windows keeps for devices. Not here: opening
// files (RegularFile.h).
#pragma once

#include <string>

namespace plat {

// UTF-16 of UTF-8 text, and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);

// A path for the wide file API: absolute, and with the "\\?\" prefix when
// it is longer than the plain form allows.
std::wstring SystemPath(const std::string& path);

// Whether the last part of path is a name Windows keeps for a device in
// every folder (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and COM/LPT with a
// superscript 1-3, CONIN$, CONOUT$; also with an extension or a final ":"),
// or path is in the device namespace ("\\.\").
bool NamesDevice(const std::wstring& path);

}  // namespace plat
