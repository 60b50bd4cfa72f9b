// Line output to standard output and standard error.
#pragma once

#include <string>

namespace plat {

// Writes text and the line end to standard output in full; raises an
// input/output error when the line cannot be written.
void WriteLine(const std::string& text);

// Writes text and the line end to standard output; false when it could not
// be written in full. Never raises.
bool TryWriteLine(const std::string& text);

// Writes text and the line end to standard error; false when it could not
// be written in full. Never raises.
bool TryWriteErrorLine(const std::string& text);

}  // namespace plat
