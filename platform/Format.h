// Text formatting in printf style (%s, %d, %llu, ...), checked by the compiler.
#pragma once

#include <string>

#include "Predefines.h"

namespace plat {

// The format text with its conversions filled from the arguments, as printf does.
std::string Format(const char* format, ...) TB_PRINTF_FORMAT(1, 2);

}  // namespace plat
