# Proof at configure time that the folders' walls stand: a file of a library that includes a
# header from a folder the library does not link fails to compile, for want of that header, and
# the same harness compiles an include the library may use.

# lorvantele_include_check(<library> <header> <ALLOWED|FORBIDDEN>)
function(lorvantele_include_check library header expected)
  get_target_property(dirs ${library} LORVANTELE_VISIBLE_DIRS)
  string(MAKE_C_IDENTIFIER "${library}_${header}" id)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(compiles
    SOURCE_FROM_CONTENT ${id}.cpp "#include \"${header}\"\n"
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${dirs}"
    CXX_STANDARD 20
    OUTPUT_VARIABLE output)
  if(expected STREQUAL "ALLOWED" AND NOT compiles)
    message(FATAL_ERROR "${library} cannot include \"${header}\":\n${output}")
  elseif(expected STREQUAL "FORBIDDEN")
    get_filename_component(name ${header} NAME)
    if(compiles)
      message(FATAL_ERROR "${library} does not link the library of \"${header}\", yet includes it")
    elseif(NOT output MATCHES "${name}: No such file|${name}' file not found")
      message(FATAL_ERROR "including \"${header}\" in ${library} failed for another reason:\n${output}")
    endif()
  endif()
endfunction()

lorvantele_include_check(lorvantele_upgrade record/layout.h ALLOWED)
lorvantele_include_check(lorvantele_checksum record/layout.h FORBIDDEN)
lorvantele_include_check(lorvantele_record checksum/checksum.h FORBIDDEN)
lorvantele_include_check(lorvantele_checksum bytes/numbers.h ALLOWED)
lorvantele_include_check(lorvantele_bytes record/byte_order.h FORBIDDEN)
lorvantele_include_check(lorvantele_platform upgrade/builder.h FORBIDDEN)
lorvantele_include_check(lorvantele_cmdline main/option_table.h FORBIDDEN)
lorvantele_include_check(lorvantele_options upgrade/builder.h FORBIDDEN)
lorvantele_include_check(lorvantele_upgrade cmdline/parser.h FORBIDDEN)
lorvantele_include_check(lorvantele_check upgrade/image_copy.h FORBIDDEN)
message(STATUS "The folders' include walls hold")
