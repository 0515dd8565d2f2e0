# What ships, checked as tests labelled "package" (tests/check_package.sh): the .deb's files and
# description, an install into a scratch prefix, Debian's lintian, the man pages rendering
# without a warning, the Windows zip's files, and SHA256SUMS beside each package. They check the
# package cpack made, so they run after it: `cmake --workflow --preset package` (and `windows`
# for the zip) configure with LORVANTELE_PACKAGE_CHECKS=ON, pack, then run them.

option(LORVANTELE_PACKAGE_CHECKS "Add the tests of the packages cpack makes (label package)" OFF)
if(NOT LORVANTELE_PACKAGE_CHECKS)
  return()
endif()
enable_testing()

set(check bash ${PROJECT_SOURCE_DIR}/tests/check_package.sh)
get_property(programs GLOBAL PROPERTY LORVANTELE_PROGRAMS)
get_property(man_pages GLOBAL PROPERTY LORVANTELE_MAN_PAGES)
set(scratch ${PROJECT_BINARY_DIR}/package-check)

if(WIN32)
  find_program(LORVANTELE_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  find_program(LORVANTELE_MINGW_WINDRES x86_64-w64-mingw32-windres REQUIRED)
  set(zip ${lorvantele_zip})
  add_test(NAME package.zip
    COMMAND ${check} zip ${zip} ${scratch}/zip ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/resources/resource.h
            ${LORVANTELE_MINGW_OBJDUMP} ${LORVANTELE_MINGW_WINDRES} "${programs}")
  add_test(NAME package.zipChecksum COMMAND ${check} sums ${PROJECT_BINARY_DIR} ${zip})
  set(tests package.zip package.zipChecksum)
else()
  find_program(LORVANTELE_DPKG dpkg REQUIRED)
  execute_process(COMMAND ${LORVANTELE_DPKG} --print-architecture OUTPUT_VARIABLE architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(deb ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${architecture}.deb)
  add_test(NAME package.deb COMMAND ${check} deb ${deb} "${programs}")
  add_test(NAME package.debChecksum COMMAND ${check} sums ${PROJECT_BINARY_DIR} ${deb})
  add_test(NAME package.lintian COMMAND ${check} lintian ${deb})
  add_test(NAME package.install COMMAND ${check} install ${PROJECT_BINARY_DIR} ${scratch}/install "${programs}")
  add_test(NAME package.manPages COMMAND ${check} man ${man_pages})
  set(tests package.deb package.debChecksum package.lintian package.install package.manPages)
endif()
set_tests_properties(${tests} PROPERTIES LABELS package)
