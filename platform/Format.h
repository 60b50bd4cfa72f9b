// Text formatting with %s and %d, printf style, checked by the compiler.
#pragma once

#include <string>

#include "Predefines.h"

namespace plat {

// The format text with each %s replaced by a C string and each %d by an int.
std::string Format(const char* format, ...) TB_PRINTF_FORMAT(1, 2);

}  // namespace plat
