# Writes the default data.bin when it is missing, then runs TagBench on it.
# Called by the build target "run" with TAGDATA and TAGBENCH set.
if(NOT EXISTS data.bin)
  message(STATUS "Writing the default data.bin (64 MiB, seed 1)")
  execute_process(COMMAND "${TAGDATA}" gen -o data.bin OUTPUT_QUIET RESULT_VARIABLE gen_status)
  if(NOT gen_status EQUAL 0)
    message(FATAL_ERROR "TagData gen failed (${gen_status})")
  endif()
endif()
execute_process(COMMAND "${TAGBENCH}" RESULT_VARIABLE bench_status)
if(NOT bench_status EQUAL 0)
  message(FATAL_ERROR "TagBench ended with status ${bench_status}")
endif()
