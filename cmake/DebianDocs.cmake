# Writes the .deb's two Debian files: OUT, the copyright file in Debian's
# machine-readable format, from LICENSE (the MIT licence, which Debian calls
# Expat), and CHANGELOG_OUT, the changelog (gzipped with GZIP -9n) from
# CHANGELOG, with VERSION and MAINTAINER put in. WITH_GUMBO says that
# TagData has the gumbo parser linked in, whose licence is then named too.
# Called by the build with these variables set.
cmake_minimum_required(VERSION 3.25)
file(READ "${LICENSE}" licence)
# The licence text as a field's continuation lines: one space before each
# line, " ." for an empty one; its title and copyright line are fields of
# their own.
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(header "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: TagBench
Upstream-Contact: ${MAINTAINER}
")
if(WITH_GUMBO)
  string(APPEND header "Comment: TagData is linked with the gumbo HTML5 parser (Debian's
 libgumbo-dev), Copyright 2010-2014 Google Inc, licensed under the Apache
 License 2.0, whose text is in /usr/share/common-licenses/Apache-2.0.
")
endif()
file(WRITE "${OUT}" "${header}
Files: *
Copyright: 2026 The TagBench authors
License: Expat
 ${licence}
")

file(READ "${CHANGELOG}" changelog)
string(REPLACE "@VERSION@" "${VERSION}" changelog "${changelog}")
string(REPLACE "@MAINTAINER@" "${MAINTAINER}" changelog "${changelog}")
get_filename_component(plain "${CHANGELOG_OUT}" NAME_WLE)
get_filename_component(folder "${CHANGELOG_OUT}" DIRECTORY)
file(WRITE "${folder}/${plain}" "${changelog}")
execute_process(COMMAND "${GZIP}" -9nf "${folder}/${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${GZIP} -9nf ${folder}/${plain}: ${failed}")
endif()
