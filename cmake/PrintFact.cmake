# Prints one text fact of src/Facts.json on standard output, for the shell
# scripts (.ci/run): cmake -DFACT=NAME -P cmake/PrintFact.cmake. Fails on a
# fact that is not there. Does not check the facts (cmake/Facts.cmake does,
# for the build).
cmake_minimum_required(VERSION 3.25)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../src/Facts.json _facts)
string(JSON _value GET "${_facts}" ${FACT})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_value}")
