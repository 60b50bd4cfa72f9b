# Optional libraries found through pkg-config, and optional programs the
# scripts run. Each library either links into its target with a feature
# macro set to 1, or is left out with the macro unset; each program is found
# on PATH or not; the configure summary lists each as ON or OFF. Required
# packages do not go through here.

# tb_optional_package(TARGET MODULE MACRO LABEL [STATIC]): links pkg-config
# MODULE privately into TARGET and defines MACRO=1 there when MODULE is
# installed; sets MACRO to ON or OFF in the caller's scope. STATIC links the
# library's archive where there is one, so that the program needs no shared
# library beyond the C++ run-time (the packaged TagData).
function(tb_optional_package target module macro label)
  cmake_parse_arguments(PARSE_ARGV 4 arg "STATIC" "" "")
  string(MAKE_C_IDENTIFIER "${module}" prefix)
  string(TOUPPER "${prefix}" prefix)
  if(arg_STATIC)
    # A prefix of its own: the library paths found are cached under it.
    string(APPEND prefix _ARCHIVE)
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${CMAKE_STATIC_LIBRARY_SUFFIX})
  endif()
  find_package(PkgConfig QUIET)
  set(found OFF)
  if(PkgConfig_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(${prefix}_FOUND)
      set(found ON)
      target_compile_definitions(${target} PRIVATE ${macro}=1)
      target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
    endif()
  endif()
  set(${macro} ${found} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY TAGBENCH_SUMMARY "${label}: ${found}")
endfunction()

# tb_optional_program(VARIABLE NAME LABEL MISSING): finds the program NAME on PATH
# into the cache VARIABLE and adds "LABEL: ON (path)" or "LABEL: OFF (MISSING)",
# how to get it, to the configure summary; nothing is built with it.
function(tb_optional_program variable name label missing)
  find_program(${variable} NAMES ${name} DOC "${label}")
  if(${variable})
    set_property(GLOBAL APPEND PROPERTY TAGBENCH_SUMMARY "${label}: ON (${${variable}})")
  else()
    set_property(GLOBAL APPEND PROPERTY TAGBENCH_SUMMARY "${label}: OFF (${missing})")
  endif()
endfunction()
