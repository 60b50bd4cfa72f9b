# What `cmake --install` puts in place and what the packages (CPack) hold.
# Linux: TagBench and TagData in bin/, their manual pages (from
# doc/manpages.in) in share/man/man1/, README.md, LICENSE and Debian's
# copyright file and changelog.gz in share/doc/tagbench/ and the manual
# (doc/*.md) in share/doc/tagbench/doc/, as a .tar.gz and a .deb. Windows:
# TagBench.exe, TagData.exe (when the build has it), README.txt and
# LICENSE.txt (the README and the licence with Windows line ends) side by
# side in one folder, and the manual with Windows line ends in its folder
# doc, each file as NAME.txt, as TagBench-<version>-win32.zip or -win64.zip.
# The version is the project's.
set(CMAKE_INSTALL_DOCDIR share/doc/tagbench CACHE PATH "Documentation (README, licence)")
include(GNUInstallDirs)
set(TAGBENCH_MAINTAINER "The TagBench authors <tagbench@example.org>")

# tb_crlf_text(SOURCE NAME): SOURCE with Windows line ends, as NAME (a path
# below the build folder) in the build folder (for the Windows zips).
function(tb_crlf_text source name)
  set(_out ${CMAKE_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${_out} -P ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/CrlfText.cmake
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} _target)
  add_custom_target(${_target} ALL DEPENDS ${_out})
endfunction()

# The manual: one Markdown file per subject.
file(GLOB _tb_manual_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
if(WIN32)
  set(_tb_bindir .)
  set(_tb_docdir .)
  tb_crlf_text(${CMAKE_SOURCE_DIR}/README.md README.txt)
  tb_crlf_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt)
  set(_tb_docs ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt)
  set(_tb_manual "")
  foreach(_source IN LISTS _tb_manual_sources)
    get_filename_component(_name ${_source} NAME_WLE)
    tb_crlf_text(${_source} doc/${_name}.txt)
    list(APPEND _tb_manual ${CMAKE_BINARY_DIR}/doc/${_name}.txt)
  endforeach()
else()
  set(_tb_bindir ${CMAKE_INSTALL_BINDIR})
  set(_tb_docdir ${CMAKE_INSTALL_DOCDIR})
  set(_tb_docs ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE)
  set(_tb_manual ${_tb_manual_sources})

  # The manual pages and the Debian files, compressed as Debian wants them.
  find_program(TAGBENCH_GZIP gzip REQUIRED)
  set(_tb_man ${CMAKE_BINARY_DIR}/man)
  set(_tb_pages ${_tb_man}/TagBench.1.gz ${_tb_man}/TagData.1.gz)
  add_custom_command(OUTPUT ${_tb_pages}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tb_man}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/doc/manpages.in -DOUT=${_tb_man}
            -DVERSION=${PROJECT_VERSION} -DGZIP=${TAGBENCH_GZIP} -P ${CMAKE_SOURCE_DIR}/cmake/ManPages.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/manpages.in ${CMAKE_SOURCE_DIR}/cmake/ManPages.cmake
    VERBATIM)
  add_custom_target(man_pages ALL DEPENDS ${_tb_pages})
  install(FILES ${_tb_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(_tb_debian ${CMAKE_BINARY_DIR}/debian)
  set(_tb_debian_files ${_tb_debian}/copyright ${_tb_debian}/changelog.gz)
  add_custom_command(OUTPUT ${_tb_debian_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tb_debian}
    COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE -DOUT=${_tb_debian}/copyright
            -DCHANGELOG=${CMAKE_SOURCE_DIR}/doc/changelog.in -DCHANGELOG_OUT=${_tb_debian}/changelog.gz
            -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${TAGBENCH_MAINTAINER}"
            -DWITH_GUMBO=${TAGDATA_HAVE_GUMBO} -DGZIP=${TAGBENCH_GZIP}
            -P ${CMAKE_SOURCE_DIR}/cmake/DebianDocs.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/doc/changelog.in
            ${CMAKE_SOURCE_DIR}/cmake/DebianDocs.cmake
    VERBATIM)
  add_custom_target(debian_docs ALL DEPENDS ${_tb_debian_files})
  install(FILES ${_tb_debian_files} DESTINATION ${_tb_docdir})
endif()
install(TARGETS TagBench RUNTIME DESTINATION ${_tb_bindir})
if(TARGET TagData)
  install(TARGETS TagData RUNTIME DESTINATION ${_tb_bindir})
endif()
install(FILES ${_tb_docs} DESTINATION ${_tb_docdir})
install(FILES ${_tb_manual} DESTINATION ${_tb_docdir}/doc)

set(CPACK_PACKAGE_NAME TagBench)
set(CPACK_PACKAGE_VENDOR "The TagBench authors")
set(CPACK_PACKAGE_CONTACT ${TAGBENCH_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTML tag counting benchmark and its data tool")
set(CPACK_PACKAGE_DESCRIPTION
    "TagBench times a table-driven counter of 20 HTML tags on data.bin;\nTagData makes and checks such files.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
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
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAGBENCH_MAINTAINER})
  # The dependencies are those of the programs' shared libraries, read by
  # dpkg-shlibdeps (dpkg-dev): the C and C++ run-time libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
