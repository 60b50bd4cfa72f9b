# Link settings of the TagBench and TagTime executables per target platform.
if(WIN32)
  foreach(_program IN ITEMS TagBench TagTime)
    # The count tables live on the main thread's stack: reserve 1 MiB for it.
    target_link_options(${_program} PRIVATE -Wl,--stack,1048576)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # A 32-bit TagBench.exe may then use the 4 GiB of address space that
      # 64-bit Windows gives it, for a data.bin of more than 2 GiB.
      target_link_options(${_program} PRIVATE -Wl,--large-address-aware)
    endif()
  endforeach()
endif()
