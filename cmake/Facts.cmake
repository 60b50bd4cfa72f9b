# The facts the program shares with the bench scripts (the tag list, the
# runs per process, the largest countable size, the input's name, the
# end-of-range rule, the suffixes of a counter file) come from
# src/Facts.json, which the scripts read too: this turns it into the header
# Facts.h of constants for the C++ code, and the suffixes into
# TAGBENCH_COUNTER_SUFFIXES for the checks of counters/Counters.cmake.
# Does not check the tags themselves (BuildTagTables does).
set(_facts_file ${CMAKE_SOURCE_DIR}/src/Facts.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_facts_file})
file(READ ${_facts_file} _facts)

string(JSON _count LENGTH "${_facts}" tags)
set(TB_FACT_TAG_TEXTS "")
math(EXPR _last "${_count} - 1")
foreach(_index RANGE ${_last})
  string(JSON _tag GET "${_facts}" tags ${_index})
  if(NOT _tag MATCHES "^<[a-z0-9]+>$")
    message(FATAL_ERROR "src/Facts.json: tag ${_index} is '${_tag}', not an opening tag such as <p>")
  endif()
  string(APPEND TB_FACT_TAG_TEXTS "\"${_tag}\", ")
endforeach()
set(TB_FACT_TAG_COUNT ${_count})
foreach(_fact runs_per_process largest_countable counted_reach)
  string(JSON _value GET "${_facts}" ${_fact})
  if(NOT _value MATCHES "^[0-9]+$")
    message(FATAL_ERROR "src/Facts.json: ${_fact} is '${_value}', not a whole number")
  endif()
  string(TOUPPER ${_fact} _name)
  set(TB_FACT_${_name} ${_value})
endforeach()
string(JSON TB_FACT_INPUT_NAME GET "${_facts}" input_name)
string(JSON _count LENGTH "${_facts}" counter_suffixes)
set(TAGBENCH_COUNTER_SUFFIXES "")
math(EXPR _last "${_count} - 1")
foreach(_index RANGE ${_last})
  string(JSON _suffix GET "${_facts}" counter_suffixes ${_index})
  if(NOT _suffix MATCHES "^\\.[A-Za-z0-9+]+$")
    message(FATAL_ERROR "src/Facts.json: counter suffix ${_index} is '${_suffix}', not a suffix such as .cpp")
  endif()
  list(APPEND TAGBENCH_COUNTER_SUFFIXES ${_suffix})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/src/Facts.h.in ${CMAKE_BINARY_DIR}/generated/Facts.h @ONLY)
