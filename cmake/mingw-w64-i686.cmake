# Cross-build for 32-bit Windows on x86 with Debian's MinGW-w64 (POSIX
# threads model), linked statically so that the .exe files need no DLLs.
# Test executables run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAGBENCH_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
