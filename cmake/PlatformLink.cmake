# Link settings of the TagBench executable per target platform.
if(WIN32)
  # The count tables live on the main thread's stack: reserve 1 MiB for it.
  target_link_options(TagBench PRIVATE -Wl,--stack,1048576)
endif()
