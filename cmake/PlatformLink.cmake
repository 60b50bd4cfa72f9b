# Link settings of the TagBench and TagTime executables per target platform, as a
# function, so that the counter suites and the check's TagBench builds
# (tests/CMakeLists.txt) run their counters with TagBench's stack and
# address space.
function(tb_tagbench_link target)
  if(WIN32)
    # The count tables live on the main thread's stack: reserve 1 MiB for it.
    target_link_options(${target} PRIVATE -Wl,--stack,1048576)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # A 32-bit TagBench.exe may then use the 4 GiB of address space that
      # 64-bit Windows gives it, for a data.bin of more than 2 GiB.
      target_link_options(${target} PRIVATE -Wl,--large-address-aware)
    endif()
  endif()
endfunction()
