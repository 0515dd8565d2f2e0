# The receiver as a firmware links it, from the installed package and through
# add_subdirectory(device), in a fresh build of receive/ each (host compiler):
#   <route>.two: a static library and the executable both link it; the link takes one copy,
#     the executable's, compiled with its definitions (the 256-entry table, 1 KiB); an
#     executable without the definition gets the 16-entry table (64 bytes); both names work;
#   <route>.cxx: a C++-only project that links it stops at configure time, saying to enable C.
# -DPACKAGE_DIR=<prefix>/share/cmake/Lorvantele -DDEVICE_DIR=<the source's device/>
# -DWORK=<scratch folder> -DCASE=<route>.<kind>

string(REPLACE "." ";" route_kind "${CASE}")
list(GET route_kind 0 route)
list(GET route_kind 1 kind)
set(languages C)
if(kind STREQUAL "cxx")
  set(languages CXX)
endif()
set(build "${WORK}/b [x] é/${CASE}")
file(REMOVE_RECURSE "${build}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/receive" -B "${build}"
                        -DROUTE=${route} -DLANGUAGES=${languages} "-DLorvantele_DIR=${PACKAGE_DIR}"
                        "-DDEVICE_DIR=${DEVICE_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(kind STREQUAL "cxx")
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")  # CMake wraps its messages
  if(status EQUAL 0 OR NOT flat MATCHES "boot_cxx \\(in .*\\) links Lorvantele::receive, whose C source is compiled inside boot_cxx, but C is not enabled there")
    message(FATAL_ERROR "a C++-only project linking the receiver was not stopped:\n${out}${err}")
  endif()
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel 4
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build failed:\n${out}${err}")
endif()

find_program(nm nm REQUIRED)
foreach(program_table boot=00000400 boot_small=00000040)
  string(REPLACE "=" ";" program_table ${program_table})
  list(GET program_table 0 program)
  list(GET program_table 1 size)
  execute_process(COMMAND ${nm} -S "${build}/${program}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]* T lvr_init\n" definitions "${symbols}")
  list(LENGTH definitions count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${program} defines lvr_init ${count} times:\n${symbols}")
  endif()
  if(NOT symbols MATCHES "[0-9a-f]+ 0*${size} [rR] crc_table\n")
    message(FATAL_ERROR "${program}'s crc_table is not 0x${size} bytes:\n${symbols}")
  endif()
endforeach()
