// Where the program reads the compiler's and the operating system's
// predefined macros: the platform layer and the driver ask the names
// defined here. Not the counters: a counter may use only Counter.h,
// so one that needs them reads them itself (simd.cpp and bitmask.cpp ask
// for x86 before they use its intrinsics).
#pragma once

#include <cstddef>  // pulls in the C library's own version macros (MinGW-w64)

#define TB_STRINGIFY_(x) #x
#define TB_STRINGIFY(x) TB_STRINGIFY_(x)

#if defined(__clang__)
#define TB_COMPILER_TEXT                                                                     \
  "Clang " TB_STRINGIFY(__clang_major__) "." TB_STRINGIFY(__clang_minor__) "." TB_STRINGIFY( \
      __clang_patchlevel__)
#elif defined(__GNUC__) && defined(__MINGW64_VERSION_MAJOR)
#define TB_COMPILER_TEXT                                                                     \
  "MinGW-w64 GCC " TB_STRINGIFY(__GNUC__) "." TB_STRINGIFY(__GNUC_MINOR__) "." TB_STRINGIFY( \
      __GNUC_PATCHLEVEL__)
#elif defined(__GNUC__)
#define TB_COMPILER_TEXT                                                           \
  "GCC " TB_STRINGIFY(__GNUC__) "." TB_STRINGIFY(__GNUC_MINOR__) "." TB_STRINGIFY( \
      __GNUC_PATCHLEVEL__)
#elif defined(_MSC_VER)
#define TB_COMPILER_TEXT "MSVC " TB_STRINGIFY(_MSC_FULL_VER)
#else
#define TB_COMPILER_TEXT "unknown C++ compiler"
#endif

#if defined(_WIN32)
#define TB_LINE_END "\r\n"
#else
#define TB_LINE_END "\n"
#endif

#if defined(__MINGW32__)
#define TB_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#elif defined(__GNUC__) || defined(__clang__)
#define TB_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define TB_PRINTF_FORMAT(fmt, first)
#endif

namespace plat {

// The name and version of the compiler that built the program, as one short text.
constexpr const char* CompilerText = TB_COMPILER_TEXT;

// The line end of the platform's text output.
constexpr const char* LineEnd = TB_LINE_END;

}  // namespace plat
