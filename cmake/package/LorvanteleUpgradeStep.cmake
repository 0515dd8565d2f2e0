# The build step behind lorvantele_add_upgrade_file(): builds, checks and places one upgrade
# file. Any failure stops with an error and leaves neither OUTPUT nor OUTPUT.name.

file(REMOVE "${OUTPUT}" "${OUTPUT}.name")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

set(layout -t "${TYPE}" -e "${ORDER}" -s "${SECTION}" -p "${ADDPOS}" -c "${ADDCHECK}")
execute_process(COMMAND "${LORVANTELE}" -n "${IMAGE}" ${layout}
  WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB made LIST_DIRECTORIES false RELATIVE "${SCRATCH}" "${SCRATCH}/*")
list(LENGTH made count)
# The builder reports some problems on standard output and still ends with status 0; an
# upgrade file it completed carries its final name, which ends in the tag.
if(NOT status EQUAL 0 OR NOT count EQUAL 1 OR NOT made MATCHES "\\[[0-9a-f]+\\]$")
  message(FATAL_ERROR "lorvantele failed on ${IMAGE} (status ${status}):\n${out}${err}")
endif()

execute_process(COMMAND "${LORVANTELE_CHECK}" ${layout} -- "${made}"
  WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lorvantele-check did not pass ${made}:\n${out}${err}")
endif()

string(RANDOM LENGTH 8 nonce)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${SCRATCH}/${made}" "${OUTPUT}.${nonce}.tmp")
file(RENAME "${OUTPUT}.${nonce}.tmp" "${OUTPUT}")
file(WRITE "${OUTPUT}.name.${nonce}.tmp" "${made}")
file(RENAME "${OUTPUT}.name.${nonce}.tmp" "${OUTPUT}.name")
