# What ships: the programs and man pages, where they are installed, Debian's hardening flags for
# the package build, and the packages themselves (a .deb on Linux, a zip for Windows). A
# program joins everything here with lorvantele_ship_program(), a man page with
# lorvantele_ship_man_page(); the version comes from project() alone.

include(GNUInstallDirs)

# Debian's build flags for the package: fortified functions, the stack protector, a read-only
# relocation table resolved at start (relro, bind-now) and a position-independent executable.
# They go in front of the build type's own flags, so the build type still sets the optimisation.
option(LORVANTELE_DEBIAN_HARDENING "Build with Debian's hardening flags from dpkg-buildflags" OFF)
if(LORVANTELE_DEBIAN_HARDENING)
  find_program(LORVANTELE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${LORVANTELE_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}  # its -ffile-prefix-map maps this folder to "."
      OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(CMAKE_CXX_FLAGS "${debian_CPPFLAGS} ${debian_CXXFLAGS} ${CMAKE_CXX_FLAGS}")
  set(CMAKE_EXE_LINKER_FLAGS "${debian_LDFLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# Windows users unpack a zip and expect the programs and texts side by side at its top; Unix
# installs follow the usual tree.
if(WIN32)
  set(lorvantele_program_dir .)
  set(lorvantele_doc_dir .)
else()
  set(lorvantele_program_dir ${CMAKE_INSTALL_BINDIR})
  set(lorvantele_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()

# lorvantele_ship_program(<target> <description>): installs the executable and, on Windows,
# gives it the icon and a version resource naming it and <description>.
function(lorvantele_ship_program target description)
  set_property(GLOBAL APPEND PROPERTY LORVANTELE_PROGRAMS ${target})
  if(WIN32)
    set(program ${target})
    set(program_description "${description}")
    set(rc ${PROJECT_BINARY_DIR}/resources/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/resources/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/resources)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${lorvantele_program_dir})
  if(NOT WIN32)
    # A stripped install (the package) also drops the compiler's notes, as Debian's own
    # packages do.
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${lorvantele_program_dir}/$<TARGET_FILE_NAME:${target}>")
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
endfunction()

# gzip -9n: the best compression, and no name or time stamp, so the same page gives the same
# bytes on every build.
function(lorvantele_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" gzip ${LORVANTELE_GZIP} ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

if(NOT WIN32)
  find_program(LORVANTELE_GZIP gzip REQUIRED)
endif()

if(WIN32)
  find_program(LORVANTELE_GROFF groff REQUIRED)  # Debian's groff: groff-base has no HTML output
endif()

# lorvantele_ship_man_page(<page>): installs the man page, compressed, in its section's folder;
# the Windows zip carries it as <program>.html beside the program. The version in its header is
# checked against the project's by the tests.
function(lorvantele_ship_man_page page)
  set_property(GLOBAL APPEND PROPERTY LORVANTELE_MAN_PAGES ${PROJECT_SOURCE_DIR}/${page})
  get_filename_component(name ${page} NAME)
  if(WIN32)
    # groff stamps the time of the run into the page; without it the same page gives the same
    # bytes on every build.
    string(REGEX REPLACE "\\.[0-9]$" "" program ${name})
    set(html ${PROJECT_BINARY_DIR}/man/${program}.html)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
    add_custom_command(OUTPUT ${html}
      COMMAND sh -c "\"$1\" -man -Thtml \"$2\" | sed '/^<!-- CreationDate: /d' > \"$3\""
              groff ${LORVANTELE_GROFF} ${PROJECT_SOURCE_DIR}/${page} ${html}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page}
      VERBATIM)
    add_custom_target(man_page_${name} ALL DEPENDS ${html})
    install(FILES ${html} DESTINATION ${lorvantele_doc_dir})
    return()
  endif()
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  lorvantele_gzip(${PROJECT_SOURCE_DIR}/${page} ${compressed})
  add_custom_target(man_page_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# The texts beside the programs. Debian wants the licence as the machine-readable copyright
# file and the changelog compressed; the zip carries the plain LICENSE, the README and a short
# usage text.
if(WIN32)
  install(FILES README.md LICENSE packaging/USAGE.txt DESTINATION ${lorvantele_doc_dir})
else()
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  lorvantele_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog})
  add_custom_target(changelog ALL DEPENDS ${changelog})
  install(FILES packaging/copyright ${changelog} DESTINATION ${lorvantele_doc_dir})
endif()

# The CMake package for firmware projects (find_package(Lorvantele)): imported targets for the
# programs, the device receiver's sources, and lorvantele_add_upgrade_file(). Found under
# <prefix>/share/cmake/Lorvantele on Unix and <top>/cmake in the Windows zip.
include(CMakePackageConfigHelpers)
if(WIN32)
  set(lorvantele_package_dir cmake)
  set(LORVANTELE_PACKAGE_TO_PREFIX ..)
  set(LORVANTELE_PACKAGE_RECEIVE_DIR receive)
else()
  set(lorvantele_package_dir ${CMAKE_INSTALL_DATADIR}/cmake/Lorvantele)
  set(LORVANTELE_PACKAGE_TO_PREFIX ../../..)
  set(LORVANTELE_PACKAGE_RECEIVE_DIR ${CMAKE_INSTALL_DATADIR}/lorvantele/receive)
endif()
set(LORVANTELE_PACKAGE_PROGRAM_DIR ${lorvantele_program_dir})
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/LorvanteleConfig.cmake.in
               ${PROJECT_BINARY_DIR}/package/LorvanteleConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/LorvanteleConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/LorvanteleConfig.cmake
              ${PROJECT_BINARY_DIR}/package/LorvanteleConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/package/LorvanteleUpgradeFile.cmake
              ${PROJECT_SOURCE_DIR}/cmake/package/LorvanteleUpgradeStep.cmake
              ${PROJECT_SOURCE_DIR}/device/LorvanteleReceive.cmake
        DESTINATION ${lorvantele_package_dir})
install(FILES ${PROJECT_SOURCE_DIR}/device/lorvantele_receive.h ${PROJECT_SOURCE_DIR}/device/lorvantele_receive.c
        DESTINATION ${LORVANTELE_PACKAGE_RECEIVE_DIR})

# `cpack` (or the package and windows workflows) packs what `cmake --install` installs.
set(CPACK_PACKAGE_NAME lorvantele)
set(CPACK_PACKAGE_VENDOR "The Lorvantele developers")
set(CPACK_PACKAGE_CONTACT "The Lorvantele developers <lorvantele@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade file maker and checker")
set(CPACK_STRIP_FILES ON)
# SHA256SUMS beside the package, as sha256sum --check reads it.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sha256sums.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  set(lorvantele_zip ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.zip)  # CPack reuses the variable
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_PACKAGE_DESCRIPTION "The builder, lorvantele, copies a firmware image into an upgrade file, whole
or cut into sections that each carry a check value (32-bit byte sum or CRC-32,
little- or big-endian), optionally followed by the whole image's check value,
and names the result after that value.

The checker, lorvantele-check, verifies upgrade files: it checks every section,
the whole value and the name, finds the layout a file was made with, and can
give the image back.")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  find_program(LORVANTELE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(LORVANTELE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    if(LORVANTELE_STATIC_CXX_RUNTIME)
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the C++ runtime is linked in
    else()
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    endif()
  endif()
endif()
include(CPack)
