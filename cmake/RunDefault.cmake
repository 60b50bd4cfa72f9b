# Writes the default input file INPUT when it is missing, then runs
# TagBench on it. Called by the build target "run" with TAGDATA, TAGBENCH
# and INPUT (the input name of src/Facts.json) set.
if(NOT EXISTS "${INPUT}")
  message(STATUS "Writing the default ${INPUT} (64 MiB, seed 1)")
  execute_process(COMMAND "${TAGDATA}" gen -o "${INPUT}" OUTPUT_QUIET RESULT_VARIABLE gen_status)
  if(NOT gen_status EQUAL 0)
    message(FATAL_ERROR "TagData gen failed (${gen_status})")
  endif()
endif()
execute_process(COMMAND "${TAGBENCH}" RESULT_VARIABLE bench_status)
if(NOT bench_status EQUAL 0)
  message(FATAL_ERROR "TagBench ended with status ${bench_status}")
endif()
