# Writes the manual pages of SOURCE (doc/manpages.in: pages one after the
# other, each from its .TH line) into the folder OUT as NAME.1.gz, gzipped
# with GZIP (-9n: no name, no time stamp, as Debian wants them), VERSION put
# in. Called by the build with SOURCE, OUT, VERSION and GZIP set.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
# The comment lines before the first .TH line are no page's.
string(FIND "${text}" "\n.TH " start)
while(start GREATER -1)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n.TH " next)
  if(next GREATER -1)
    math(EXPR length "${next} + 1")
    string(SUBSTRING "${text}" 0 ${length} page)
  else()
    set(page "${text}")
  endif()
  string(REGEX MATCH "^\\.TH ([A-Za-z]+) ([0-9])" title "${page}")
  set(file "${OUT}/${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  file(WRITE "${file}" "${page}")
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${GZIP} -9nf ${file}: ${failed}")
  endif()
  set(start ${next})
endwhile()
