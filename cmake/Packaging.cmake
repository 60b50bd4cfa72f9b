# What `cmake --install` puts in place and what the packages (CPack) hold.
# Linux: TagBench and TagData in bin/, README.md in share/doc/TagBench/, as a
# .tar.gz and a .deb. Windows: TagBench.exe, TagData.exe (when the build has
# it) and README.txt (the README with Windows line ends) side by side in one
# folder, as TagBench-<version>-win32.zip or -win64.zip. The version is the
# project's.
include(GNUInstallDirs)
if(WIN32)
  set(_tb_bindir .)
  set(_tb_docdir .)
  set(_tb_readme ${CMAKE_BINARY_DIR}/README.txt)
  add_custom_command(OUTPUT ${_tb_readme}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/README.md -DOUT=${_tb_readme}
            -P ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake)
  add_custom_target(readme_txt ALL DEPENDS ${_tb_readme})
else()
  set(_tb_bindir ${CMAKE_INSTALL_BINDIR})
  set(_tb_docdir ${CMAKE_INSTALL_DOCDIR})
  set(_tb_readme ${CMAKE_SOURCE_DIR}/README.md)
endif()
install(TARGETS TagBench RUNTIME DESTINATION ${_tb_bindir})
if(TARGET TagData)
  install(TARGETS TagData RUNTIME DESTINATION ${_tb_bindir})
endif()
install(FILES ${_tb_readme} DESTINATION ${_tb_docdir})

set(CPACK_PACKAGE_NAME TagBench)
set(CPACK_PACKAGE_VENDOR "TagBench developers")
set(CPACK_PACKAGE_CONTACT "TagBench developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTML tag counting benchmark and its data tool")
set(CPACK_PACKAGE_DESCRIPTION
    "TagBench times a table-driven counter of 20 HTML tags on data.bin; TagData makes and checks such files.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # CPack names the system win32 or win64 from the target's pointer size.
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_PACKAGE_NAME tagbench)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The dependencies are those of the programs' shared libraries, read by
  # dpkg-shlibdeps (dpkg-dev): the C and C++ run-time libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
