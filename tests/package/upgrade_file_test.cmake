# lorvantele_add_upgrade_file() from the installed package, in a fresh build of project/ each:
#   made: OUTPUT is the builder's file, OUTPUT.name its final name, made once by a parallel
#     build that has two users of it;
#   failed: a check that fails (an unknown type) fails the build and leaves neither OUTPUT nor
#     OUTPUT.name, although older ones were there;
#   executable: an executable target is refused at configure time, with the advice to objcopy.
# -DPACKAGE_DIR=<prefix>/share/cmake/Lorvantele -DWORK=<scratch folder> -DCASE=<case>
#  -DLORVANTELE=<the installed builder>

set(source ${CMAKE_CURRENT_LIST_DIR}/project)
set(build ${WORK}/${CASE})
file(REMOVE_RECURSE ${build})
file(MAKE_DIRECTORY ${build}/out)
set(image ${build}/fw.bin)

set(type crc32)
set(image_argument ${image})
if(CASE STREQUAL "failed")
  set(type md5)
elseif(CASE STREQUAL "executable")
  set(image_argument executable)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -DLorvantele_DIR=${PACKAGE_DIR}
                        -DIMAGE=${image_argument} -DTYPE=${type}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(CASE STREQUAL "executable")
  if(status EQUAL 0 OR NOT err MATCHES "is an executable target.*objcopy it to a binary image")
    message(FATAL_ERROR "an executable target was not refused as it should be:\n${out}${err}")
  endif()
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}${err}")
endif()

# Older outputs, then the image (newer than they are, so the step runs).
file(WRITE ${build}/out/fw.upgrade "an older upgrade file")
file(WRITE ${build}/out/fw.upgrade.name "an older name")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
string(RANDOM LENGTH 1000 ALPHABET "0123456789abcdefghijklmnopqrstuvwxyz" bytes)
file(WRITE ${image} "${bytes}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel 8
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB left RELATIVE ${build}/out ${build}/out/*)
if(CASE STREQUAL "failed")
  if(status EQUAL 0)
    message(FATAL_ERROR "the build passed although the check failed:\n${out}${err}")
  endif()
  if(left)
    message(FATAL_ERROR "a failed build left: ${left}")
  endif()
  return()
endif()

if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build failed:\n${out}${err}")
endif()
string(REGEX MATCHALL "Upgrade file out/fw.upgrade" steps "${out}")
list(LENGTH steps count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the step for out/fw.upgrade ran ${count} times:\n${out}")
endif()
# The same file the builder makes by hand, under the name it gives.
file(MAKE_DIRECTORY ${build}/by-hand)
execute_process(COMMAND ${LORVANTELE} -n ${image} -t crc32 -e little -s 100 -p 1 -c 1
                WORKING_DIRECTORY ${build}/by-hand COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
file(GLOB made RELATIVE ${build}/by-hand ${build}/by-hand/*)
file(READ ${build}/out/fw.upgrade.name name)
if(NOT name STREQUAL made)
  message(FATAL_ERROR "fw.upgrade.name holds \"${name}\", the builder named it \"${made}\"")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${build}/out/fw.upgrade ${build}/by-hand/${made}
                RESULT_VARIABLE differs)
if(differs OR NOT left STREQUAL "fw.upgrade;fw.upgrade.name")
  message(FATAL_ERROR "out/ holds ${left}; fw.upgrade differs from the builder's file: ${differs}")
endif()
