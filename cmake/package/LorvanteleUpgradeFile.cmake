# lorvantele_add_upgrade_file(<target-or-file> [TYPE sum32|crc32] [ORDER little|big]
#                             [SECTION <n>] [ADDPOS <n>] [ADDCHECK <n>] OUTPUT <path>
#                             [TARGET <name>])
#
# After the image is built, runs lorvantele on it in a scratch folder of its own, checks the
# result with lorvantele-check given the same layout, and puts it at OUTPUT; the builder's own
# final name (with the tag) goes into <OUTPUT>.name. Both are first removed and then written
# under temporary names, so a failed build or check fails the build and leaves neither behind,
# not even an older one. The options are the builder's, with its defaults (sum32, little, 0, 1,
# 1). The image is a file, or a target that makes one and names it in its LORVANTELE_IMAGE
# property; an executable target is refused (an ELF file is not what is flashed).
# One target, built by default, owns the step: TARGET, or upgrade_<OUTPUT's file name as a C
# identifier> (OUTPUT app.upgrade: upgrade_app_upgrade). Whatever uses OUTPUT depends on that
# target, so that a parallel build never runs the step twice at once.

set(_LORVANTELE_UPGRADE_STEP "${CMAKE_CURRENT_LIST_DIR}/LorvanteleUpgradeStep.cmake")

function(lorvantele_add_upgrade_file image)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TYPE;ORDER;SECTION;ADDPOS;ADDCHECK;OUTPUT;TARGET" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lorvantele_add_upgrade_file: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "lorvantele_add_upgrade_file: OUTPUT <path> is required")
  endif()
  foreach(option TYPE ORDER SECTION ADDPOS ADDCHECK TARGET)
    if(DEFINED arg_${option} AND "${arg_${option}}" STREQUAL "")
      message(FATAL_ERROR "lorvantele_add_upgrade_file: ${option} needs a value")
    endif()
  endforeach()
  if(NOT DEFINED arg_TYPE)
    set(arg_TYPE sum32)
  endif()
  if(NOT DEFINED arg_ORDER)
    set(arg_ORDER little)
  endif()
  if(NOT DEFINED arg_SECTION)
    set(arg_SECTION 0)
  endif()
  if(NOT DEFINED arg_ADDPOS)
    set(arg_ADDPOS 1)
  endif()
  if(NOT DEFINED arg_ADDCHECK)
    set(arg_ADDCHECK 1)
  endif()

  set(depends "")
  if(TARGET ${image})
    get_target_property(kind ${image} TYPE)
    get_target_property(file ${image} LORVANTELE_IMAGE)
    if(kind STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "lorvantele_add_upgrade_file: ${image} is an executable target, an ELF "
        "file, not the image that is flashed: objcopy it to a binary image (objcopy -O binary) "
        "and give that file, or the target that makes it with the file in its LORVANTELE_IMAGE "
        "property")
    endif()
    if(NOT file)
      message(FATAL_ERROR "lorvantele_add_upgrade_file: target ${image} names no image: set its "
        "LORVANTELE_IMAGE property to the binary image file it makes")
    endif()
    list(APPEND depends ${image} ${file})
  else()
    set(file ${image})
    list(APPEND depends ${file})
  endif()
  get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  string(MD5 key "${output}")
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/lorvantele-upgrade/${key}")

  add_custom_command(OUTPUT "${output}" "${output}.name"
    COMMAND "${CMAKE_COMMAND}"
            "-DLORVANTELE=$<TARGET_FILE:Lorvantele::lorvantele>"
            "-DLORVANTELE_CHECK=$<TARGET_FILE:Lorvantele::lorvantele-check>"
            "-DIMAGE=${file}" "-DOUTPUT=${output}" "-DSCRATCH=${scratch}"
            "-DTYPE=${arg_TYPE}" "-DORDER=${arg_ORDER}" "-DSECTION=${arg_SECTION}"
            "-DADDPOS=${arg_ADDPOS}" "-DADDCHECK=${arg_ADDCHECK}"
            -P "${_LORVANTELE_UPGRADE_STEP}"
    DEPENDS ${depends} "${_LORVANTELE_UPGRADE_STEP}"
    COMMENT "Upgrade file ${arg_OUTPUT}"
    VERBATIM)

  if(NOT DEFINED arg_TARGET)
    get_filename_component(name "${output}" NAME)
    string(MAKE_C_IDENTIFIER "upgrade_${name}" arg_TARGET)
  endif()
  if(TARGET ${arg_TARGET})
    message(FATAL_ERROR "lorvantele_add_upgrade_file: a target ${arg_TARGET} exists already: "
      "name this upgrade file's target with TARGET <name>")
  endif()
  add_custom_target(${arg_TARGET} ALL DEPENDS "${output}" "${output}.name")
endfunction()
