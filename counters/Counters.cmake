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
