# Turns the application image and its upgrade file into C arrays for the receiving firmware,
# with a copy of the upgrade file damaged in section 1's data, and writes the output the
# firmware must print.
# -DAPPLICATION=app.bin -DUPGRADE=app.upgrade -DSECTION=<n> -DOUTPUT_DIR=<dir>

function(c_array name file damage out_definition out_size)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(damage GREATER_EQUAL 0)
    # One bit flipped in the byte at offset `damage`.
    math(EXPR at "${damage} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR flipped "0x${byte} ^ 0x10" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" flipped "${flipped}")
    string(LENGTH "${flipped}" length)
    if(length EQUAL 1)
      set(flipped "0${flipped}")
    endif()
    math(EXPR after "${at} + 2")
    string(SUBSTRING "${hex}" 0 ${at} head)
    string(SUBSTRING "${hex}" ${after} -1 tail)
    set(hex "${head}${flipped}${tail}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  set(${out_definition} "const uint8_t ${name}[${size}] = {\n    ${bytes}\n};\n" PARENT_SCOPE)
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()

math(EXPR damage "${SECTION} + 8 + 5")  # a data byte of section 1
c_array(application "${APPLICATION}" -1 application_c application_size)
c_array(upgrade_file "${UPGRADE}" -1 upgrade_c upgrade_size)
c_array(damaged_upgrade_file "${UPGRADE}" ${damage} damaged_c damaged_size)

file(WRITE "${OUTPUT_DIR}/upgrade_files.h.tmp"
"/* Made at build time from the application and its upgrade file. */
#include <stdint.h>
#define UPGRADE_SECTION ${SECTION}
extern const uint8_t application[${application_size}];
extern const uint8_t upgrade_file[${upgrade_size}];
extern const uint8_t damaged_upgrade_file[${damaged_size}];
")
file(WRITE "${OUTPUT_DIR}/upgrade_files.c.tmp"
"#include \"upgrade_files.h\"\n${application_c}${upgrade_c}${damaged_c}")

# What the firmware prints: every section OK; the damaged copy's section 1 fails once, is asked
# for again and then passes.
math(EXPR sections "(${application_size} + ${SECTION} - 1) / ${SECTION}")
math(EXPR last "${sections} - 1")
set(expected "intact upgrade file:\n")
foreach(i RANGE 0 ${last})
  string(APPEND expected "section ${i} OK\n")
endforeach()
string(APPEND expected "end OK, flash holds the application\ndamaged upgrade file:\n")
foreach(i RANGE 0 ${last})
  if(i EQUAL 1)
    string(APPEND expected "section 1 FAILED: wrong check value; asking for it again\n")
  endif()
  string(APPEND expected "section ${i} OK\n")
endforeach()
string(APPEND expected "end OK, flash holds the application\nPASSED\n")
file(WRITE "${OUTPUT_DIR}/expected_output.txt.tmp" "${expected}")

foreach(name upgrade_files.h upgrade_files.c expected_output.txt)
  file(RENAME "${OUTPUT_DIR}/${name}.tmp" "${OUTPUT_DIR}/${name}")
endforeach()
