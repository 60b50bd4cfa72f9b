# The facts the program shares with the bench scripts (the tag list, the
# runs per process, the largest countable size, the input's name, the
# end-of-range rule) come from src/Facts.json, which the scripts read too:
# this turns it into the header Facts.h of constants for the C++ code. The
# build's own facts from there are variables: TB_FACT_INPUT_NAME,
# TB_FACT_DEFAULT_COUNTER (the default counter's file, from the source
# folder), TB_FACT_COUNTER_SUFFIXES (the suffixes a counter file may have)
# and TB_FACT_COUNTER_SUFFIX_TEXT (the same in words, ".cpp, .cc or .cxx").
# Does not check the tags themselves (BuildTagTables does).
set(_facts_file ${CMAKE_SOURCE_DIR}/src/Facts.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_facts_file})
file(READ ${_facts_file} _facts)

# tb_fact_list(OUT KEY LABEL PATTERN WHAT): the entries of the array KEY
# as a list in OUT, each matching PATTERN, else an error naming the LABEL
# and index of the entry, which is not WHAT.
function(tb_fact_list out key label pattern what)
  string(JSON count LENGTH "${_facts}" ${key})
  set(entries "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON entry GET "${_facts}" ${key} ${index})
    if(NOT entry MATCHES "${pattern}")
      message(FATAL_ERROR "src/Facts.json: ${label} ${index} is '${entry}', not ${what}")
    endif()
    list(APPEND entries "${entry}")
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

tb_fact_list(_tags tags tag "^<[a-z0-9]+>$" "an opening tag such as <p>")
set(TB_FACT_TAG_TEXTS "")
foreach(_tag IN LISTS _tags)
  string(APPEND TB_FACT_TAG_TEXTS "\"${_tag}\", ")
endforeach()
list(LENGTH _tags TB_FACT_TAG_COUNT)
foreach(_fact runs_per_process largest_countable counted_reach)
  string(JSON _value GET "${_facts}" ${_fact})
  if(NOT _value MATCHES "^[0-9]+$")
    message(FATAL_ERROR "src/Facts.json: ${_fact} is '${_value}', not a whole number")
  endif()
  string(TOUPPER ${_fact} _name)
  set(TB_FACT_${_name} ${_value})
endforeach()
string(JSON TB_FACT_INPUT_NAME GET "${_facts}" input_name)
string(JSON TB_FACT_DEFAULT_COUNTER GET "${_facts}" default_counter)
tb_fact_list(TB_FACT_COUNTER_SUFFIXES counter_suffixes "counter suffix" "^\\.[a-z+]+$" "a suffix such as .cpp")
list(POP_BACK TB_FACT_COUNTER_SUFFIXES _suffix)
list(JOIN TB_FACT_COUNTER_SUFFIXES ", " TB_FACT_COUNTER_SUFFIX_TEXT)
if(TB_FACT_COUNTER_SUFFIX_TEXT)
  string(APPEND TB_FACT_COUNTER_SUFFIX_TEXT " or ")
endif()
string(APPEND TB_FACT_COUNTER_SUFFIX_TEXT ${_suffix})
list(APPEND TB_FACT_COUNTER_SUFFIXES ${_suffix})
configure_file(${CMAKE_SOURCE_DIR}/src/Facts.h.in ${CMAKE_BINARY_DIR}/generated/Facts.h @ONLY)
