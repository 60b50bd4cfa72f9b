# Link settings of the TagBench executable per target platform.
if(WIN32)
  # The count tables live on the main thread's stack: reserve 1 MiB for it.
  # Static run-time libraries, so that TagBench.exe needs no DLLs.
  target_link_options(TagBench PRIVATE -Wl,--stack,1048576 -static -static-libgcc -static-libstdc++)
endif()
