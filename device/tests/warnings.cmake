# The receiver compiles without a warning as C99 and as C++ under every compiler given, with the
# warnings it promises to be clean of.
# -DSOURCE=lorvantele_receive.c -DWORK=<folder> -DCOMPILERS=gcc;clang-14;g++;clang++-14
set(warnings -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wcast-align -Werror)
file(MAKE_DIRECTORY ${WORK})
foreach(compiler IN LISTS COMPILERS)
  find_program(path ${compiler})
  if(NOT path)
    message(FATAL_ERROR "${compiler} not found")
  endif()
  if(compiler MATCHES "\\+\\+")
    set(language -x c++ -std=c++11)
  else()
    set(language -std=c99)
  endif()
  foreach(table "" -DLVR_CRC_TABLE_256)
    execute_process(COMMAND ${path} ${language} ${warnings} ${table} -O2 -c ${SOURCE} -o ${WORK}/receive.o
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR err)
      message(FATAL_ERROR "${compiler} ${language} ${table}:\n${out}${err}")
    endif()
  endforeach()
  unset(path CACHE)
endforeach()
