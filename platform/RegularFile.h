// The one rule for opening an input file, shared by TagBench's file stream
// and TagData's readers: only a regular file is opened, and never in a way
// that blocks or touches a device (a folder, a FIFO, a device or a Windows
// device name such as NUL or COM1 is refused before anything is read). Not
// here: reading, which each user does its own way.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// What other programs may do with the file while it is open. POSIX has no
// share modes: there both are the same.
enum class TSharing {
  Exclusive,    // nobody else may read or write it (TagBench's data.bin)
  ReadAndWrite  // others may read and write it meanwhile
};

// A file that could not be opened.
constexpr intptr_t NoFile = -1;

// The problem of a path that names something other than a regular file.
constexpr const char* NotRegular = "not a regular file";

// The open file (a descriptor on POSIX, a HANDLE on Windows) of the regular
// file at path (UTF-8), for reading; or NoFile, and problem says why: "not
// a regular file", or the system's reason in words ("No such file or
// directory").
intptr_t OpenRegularFile(const std::string& path, TSharing sharing, std::string& problem);

// Closes a file that OpenRegularFile opened.
void CloseFile(intptr_t file);

}  // namespace plat
