# The build step behind lorvantele_add_upgrade_file(): builds, checks and places one upgrade
# file, with OUTPUT.name and OUTPUT.check.cmake. Any failure stops with an error and leaves none
# of the three. Paths are never read as patterns: a folder may be called "b [x]".

file(REMOVE "${OUTPUT}" "${OUTPUT}.name" "${OUTPUT}.check.cmake")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

set(layout -t "${TYPE}" -e "${ORDER}" -s "${SECTION}" -p "${ADDPOS}" -c "${ADDCHECK}")
execute_process(COMMAND "${LORVANTELE}" -n "${IMAGE}" ${layout}
  WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lorvantele failed on ${IMAGE} (exit status ${status}):\n${out}${err}")
endif()
# The builder reports some problems on standard output and still ends with status 0. A file it
# completed ends its summary with the type and the tag, and carries the final name made of the
# image's last path element (after / or \), the type and the tag.
string(REGEX REPLACE ".*[/\\\\]" "" image_name "${IMAGE}")
if(NOT out MATCHES " ${TYPE} ([0-9a-f]+)\n?$")
  message(FATAL_ERROR "lorvantele made no upgrade file of ${IMAGE}:\n${out}${err}")
endif()
set(tag "${CMAKE_MATCH_1}")
set(made "${image_name}.${TYPE}[${tag}]")
if(NOT EXISTS "${SCRATCH}/${made}" OR EXISTS "${SCRATCH}/${image_name}.${TYPE}")
  message(FATAL_ERROR "lorvantele reported the tag ${tag} but left no ${made}:\n${out}${err}")
endif()

execute_process(COMMAND "${LORVANTELE_CHECK}" ${layout} -- "${made}"
  WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lorvantele-check did not pass ${made}:\n${out}${err}")
endif()

# The check by hand: the checker with the layout and the tag, since OUTPUT's own name carries
# neither. Bracket arguments keep any path as it is.
set(check "# Checks the upgrade file as it was made: cmake -P <this file>
execute_process(COMMAND [==[${LORVANTELE_CHECK}]==] -t ${TYPE} -e ${ORDER} -s ${SECTION} -p ${ADDPOS}
                        -c ${ADDCHECK} --tag ${tag} -- [==[${OUTPUT}]==] RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR \"lorvantele-check: exit status \${status}\")
endif()
")

string(RANDOM LENGTH 8 nonce)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${SCRATCH}/${made}" "${OUTPUT}.${nonce}.tmp")
file(RENAME "${OUTPUT}.${nonce}.tmp" "${OUTPUT}")
file(WRITE "${OUTPUT}.name.${nonce}.tmp" "${made}")
file(RENAME "${OUTPUT}.name.${nonce}.tmp" "${OUTPUT}.name")
file(WRITE "${OUTPUT}.check.cmake.${nonce}.tmp" "${check}")
file(RENAME "${OUTPUT}.check.cmake.${nonce}.tmp" "${OUTPUT}.check.cmake")
