# lorvantele_add_upgrade_file() from the installed package, in a fresh copy and build of
# project/ each, both in folders whose names hold brackets, a space and a non-ASCII letter:
#   made: each upgrade file is the builder's, its .name the builder's final name, its
#     .check.cmake passes it and fails it once damaged; a clean parallel build (-j 8) with three
#     users of one file runs the builder exactly once per file, a second build not at all;
#   failed: a check that fails fails the build and leaves none of the three files, although
#     older ones were there;
#   executable, name, type, order, section, addpos: refused at configure time, with its message.
# -DPACKAGE_DIR=<prefix>/share/cmake/Lorvantele -DWORK=<scratch folder> -DCASE=<case>
# -DGENERATOR=<generator> -DLORVANTELE=<the installed builder>

set(refusals
  "executable=is an executable target.*objcopy it to a binary image"
  "name=the image app_bni is neither a target, nor a file in the source folder"
  "type=TYPE crc64 is unknown: sum32 or crc32"
  "order=ORDER Big is unknown: little or big"
  "section=SECTION 1k is not an integer the builder reads"
  "addpos=ADDPOS 99999999999999999999 is not an integer the builder reads")

set(source "${WORK}/s [x] é/${CASE}")
set(build "${WORK}/b [x] é/${CASE}")
file(REMOVE_RECURSE "${source}" "${build}")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/project/" DESTINATION "${source}")
string(RANDOM LENGTH 1000 ALPHABET "0123456789abcdefghijklmnopqrstuvwxyz" bytes)
file(WRITE "${source}/image.bin" "${bytes}")

string(REGEX REPLACE "-.*" "" mode "${CASE}")  # made-ninja: made
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
                        "-DLorvantele_DIR=${PACKAGE_DIR}" "-DCASE=${mode}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " flat "${err}")  # CMake wraps its messages
foreach(refusal IN LISTS refusals)
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${refusal}")
  set(message "${CMAKE_MATCH_2}")
  if(mode STREQUAL CMAKE_MATCH_1)
    if(status EQUAL 0 OR NOT flat MATCHES "${message}")
      message(FATAL_ERROR "configure did not stop with \"${message}\":\n${out}${err}")
    endif()
    return()
  endif()
endforeach()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}${err}")
endif()

# Older outputs, then the image (newer than they are, so every step runs).
set(outputs "out [o]/fw é.upgrade" made.upgrade source.upgrade)
foreach(output IN LISTS outputs)
  foreach(suffix "" .name .check.cmake)
    file(WRITE "${build}/${output}${suffix}" "an older one")
  endforeach()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)
file(WRITE "${source}/image.bin" "${bytes}")
set(keep_going "")
if(mode STREQUAL "failed")
  set(keep_going -- -k)  # every step runs, and fails
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel 8 ${keep_going}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

# No glob: the folder's name would be read as a pattern.
function(folder_holds folder expected)
  execute_process(COMMAND ls -A "${folder}" OUTPUT_VARIABLE held COMMAND_ERROR_IS_FATAL ANY)
  if(NOT held STREQUAL expected)
    message(FATAL_ERROR "${folder} holds:\n${held}instead of:\n${expected}")
  endif()
endfunction()

if(mode STREQUAL "failed")
  if(status EQUAL 0)
    message(FATAL_ERROR "the build passed although the check failed:\n${out}${err}")
  endif()
  folder_holds("${build}/out [o]" "")
  foreach(output made.upgrade source.upgrade)
    foreach(suffix "" .name .check.cmake)
      if(EXISTS "${build}/${output}${suffix}")
        message(FATAL_ERROR "a failed build left ${output}${suffix}")
      endif()
    endforeach()
  endforeach()
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build failed:\n${out}${err}")
endif()

# One run of the builder per upgrade file, although the first has three users; none on a
# second build.
set(expected_runs "${build}/fw [1] é.bin" "${build}/made.bin" "${source}/image.bin")
function(runs_are expected)
  file(READ "${build}/builder-runs.txt" runs)
  string(REGEX REPLACE "\n$" "" runs "${runs}")
  string(REPLACE "\n" ";" runs "${runs}")
  list(SORT runs)
  list(SORT expected)
  if(NOT runs STREQUAL expected)
    message(FATAL_ERROR "the builder ran on:\n${runs}\ninstead of once on each of:\n${expected}\n${out}")
  endif()
endfunction()
runs_are("${expected_runs}")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel 8
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the second build failed:\n${out}${err}")
endif()
runs_are("${expected_runs}")

# The same file the builder makes by hand, under the name it gives.
file(MAKE_DIRECTORY "${build}/by-hand")
execute_process(COMMAND "${LORVANTELE}" -n "${source}/image.bin" -t crc32 -e little -s 100 -p 1 -c 1
                WORKING_DIRECTORY "${build}/by-hand" OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "[0-9a-f]+\n$" tag "${summary}")
string(STRIP "${tag}" tag)
set(by_hand "${build}/by-hand/image.bin.crc32[${tag}]")
foreach(output_image "out [o]/fw é.upgrade=fw [1] é.bin" "made.upgrade=made.bin" "source.upgrade=image.bin")
  string(REGEX MATCH "^(.*)=(.*)$" _ "${output_image}")
  set(output "${build}/${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}.crc32[${tag}]")
  file(READ "${output}.name" written)
  if(NOT written STREQUAL name)
    message(FATAL_ERROR "${output}.name holds \"${written}\", the builder names it \"${name}\"")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${output}" "${by_hand}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${output} differs from the builder's file")
  endif()
endforeach()
folder_holds("${build}/out [o]" "fw é.upgrade\nfw é.upgrade.check.cmake\nfw é.upgrade.name\n")

# The check by hand: one command, which passes the file and fails it once damaged.
set(check "${build}/out [o]/fw é.upgrade.check.cmake")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${check}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "fw é\\.upgrade: OK crc32, little-endian, 10 sections of 100 bytes")
  message(FATAL_ERROR "cmake -P fw é.upgrade.check.cmake did not pass it:\n${out}${err}")
endif()
file(APPEND "${build}/out [o]/fw é.upgrade" "x")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${check}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT out MATCHES "FAILED")
  message(FATAL_ERROR "cmake -P fw é.upgrade.check.cmake passed a damaged file:\n${out}${err}")
endif()
