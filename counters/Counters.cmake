# The counters of counters/, each one C++ file on the interface of
# src/Counter.h. This list is the one place that names them: the counter
# suite runs each of them and the default, the throughput suite times them.
# A counter's name is its file's stem.
set(TAGBENCH_COUNTERS memchr bitmask find interleaved simd example)

# tb_counter_files(OUT): the default counter's file (src/Facts.json's, read
# by cmake/Facts.cmake), then those of the list.
function(tb_counter_files out)
  set(files ${CMAKE_SOURCE_DIR}/${TB_FACT_DEFAULT_COUNTER})
  foreach(name IN LISTS TAGBENCH_COUNTERS)
    list(APPEND files ${CMAKE_SOURCE_DIR}/counters/${name}.cpp)
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# tb_counter_file_fault(OUT VARIABLE FILE): why FILE, given in VARIABLE,
# cannot be built as a counter (one line naming both), or "" when it can:
# it must be a file with one of the suffixes of C++ sources that the bench
# kit takes too (TB_FACT_COUNTER_SUFFIXES, from src/Facts.json).
function(tb_counter_file_fault out variable file)
  set(fault "")
  get_filename_component(suffix "${file}" LAST_EXT)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(fault "${variable}: no file at ${file}")
  elseif(NOT suffix IN_LIST TB_FACT_COUNTER_SUFFIXES)
    set(fault "${variable}: ${file} is not a C++ source file (${TB_FACT_COUNTER_SUFFIX_TEXT})")
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()
