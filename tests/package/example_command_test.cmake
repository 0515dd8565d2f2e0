# The example firmware's configure and build commands, exactly as its CMakeLists.txt documents
# them, run from the repository root; only the build folder and the package's prefix are
# filled in.
# -DSOURCE_DIR=<the repository> -DPACKAGE_DIR=<prefix>/share/cmake/Lorvantele -DBUILD=<folder>

file(READ "${SOURCE_DIR}/examples/firmware/CMakeLists.txt" text)
string(REPLACE "\\\n#" "" text "${text}")  # continued lines joined
string(REGEX MATCHALL "\n#   cmake [^\n]*" commands "${text}")
list(TRANSFORM commands REPLACE "^\n# +" "")
list(LENGTH commands count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "examples/firmware/CMakeLists.txt documents ${count} cmake commands, not a configure and a build")
endif()

file(REMOVE_RECURSE "${BUILD}")
foreach(command IN LISTS commands)
  string(REPLACE "build/example" "'${BUILD}'" command "${command}")
  string(REPLACE "<prefix>/share/cmake/Lorvantele" "'${PACKAGE_DIR}'" command "${command}")
  message(STATUS "${command}")
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the documented command failed: ${command}")
  endif()
endforeach()
