# Fails when the checked-in constants differ from what the generator prints now.
# cmake -DGENERATOR=<crc32_constants> -DHEADER=<crc32_fold_constants.h> -P check_crc32_constants.cmake
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE status)
file(READ ${HEADER} checked_in)
if(NOT status EQUAL 0 OR NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "${HEADER} is not the generator's output; regenerate it (see the generator's first lines)")
endif()
