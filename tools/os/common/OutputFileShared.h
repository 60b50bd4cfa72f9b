// What the POSIX and the Windows output files share: the texts of a refused
// -o and of the interrupted line, the temporary's name, and the sweep of
// the temporaries that dead runs left. A live run holds its temporary
// locked (POSIX) or open without sharing (Windows), so the sweep removes
// only files that no process holds, whatever their names say. Not here:
// making, writing and renaming files (posix/ and win32/OutputFile.cpp).
#pragma once

#include <string>
#include <vector>

namespace output {

// Refuses an empty -o path.
void RequireName(const std::string& path);

// Refuses the -o path as a usage error: "-o PATH: WHY (-o replaces ...)".
[[noreturn]] void Refuse(const std::string& path, const std::string& why);

// Refuses an -o path that a running program holds.
[[noreturn]] void RefuseInUse(const std::string& path);

// Raises the failure "WHAT: the system's reason in words" (status 1).
[[noreturn]] void Fail(const std::string& what, unsigned long systemError);

// What the interrupted line says of the output: before it is in place,
// that it was left as it was (or not written, when there was none); after.
void DeclareUnwritten(const std::string& path, bool replacing);
void DeclareInPlace(const std::string& path);

// A fresh name for a temporary beside the target named targetName:
// ".NAME.tagdata-PID-N", NAME cut to a length that keeps the whole name
// within the 255 characters that file systems allow for one name.
std::string TemporaryName(const std::string& targetName);

// Removes the temporaries for targetName in folder that no live run holds.
void RemoveLeftTemporaries(const std::string& folder, const std::string& targetName);

// The platform's part (posix/ and win32/OutputFile.cpp).
unsigned long CurrentProcessId();
std::vector<std::string> NamesInFolder(const std::string& folder);
// Removes folder/name unless a live process holds it.
void RemoveIfAbandoned(const std::string& folder, const std::string& name);

}  // namespace output
