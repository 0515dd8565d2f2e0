# lorvantele_add_upgrade_file(<target-or-file> [TYPE sum32|crc32] [ORDER little|big]
#                             [SECTION <n>] [ADDPOS <n>] [ADDCHECK <n>] OUTPUT <path>
#                             [TARGET <name>] [TARGET_VAR <variable>])
#
# After the image is built, runs lorvantele on it in a scratch folder of its own, checks the
# result with lorvantele-check given the same layout, and puts it at OUTPUT; the builder's own
# final name (with the tag) goes into <OUTPUT>.name, and <OUTPUT>.check.cmake checks OUTPUT
# again by hand (cmake -P <OUTPUT>.check.cmake). All three are first removed and then written
# under temporary names, so a failed build or check fails the build and leaves none behind, not
# even an older one. The options are the builder's, with its defaults (sum32, little, 0, 1, 1),
# checked here: an unknown TYPE or ORDER, or an integer the builder would refuse, stops the
# configuration.
#
# The image is a target that makes a file and names it in its LORVANTELE_IMAGE property (an
# executable target is refused: an ELF file is not what is flashed), or a file. A relative file
# name means what it means to add_custom_command(DEPENDS): the file in the current binary folder
# when a rule of this folder makes it, otherwise the one in the current source folder. Which of
# these the name is, is judged at the end of this folder's configuration, so the target or rule
# may come after the call; a name that is none of them stops the configuration.
#
# One target, built by default, owns the step: TARGET, or upgrade_<OUTPUT's file name as a C
# identifier> (OUTPUT app.upgrade: upgrade_app_upgrade); TARGET_VAR receives its name. A target
# whose rules use OUTPUT must depend on that target (add_dependencies): Makefile generators run a
# custom command once per target that lists its output, so without it a parallel build runs the
# step several times at once in the same scratch folder, and a folder other than this one has no
# rule for OUTPUT at all.

set(_LORVANTELE_UPGRADE_STEP "${CMAKE_CURRENT_LIST_DIR}/LorvanteleUpgradeStep.cmake")

# An integer as the builder reads it: decimal, an optional sign and leading zeros, within the
# 64-bit signed range.
function(_lorvantele_upgrade_integer option value)
  string(REGEX MATCH "[1-9][0-9]*$" digits "${value}")
  string(LENGTH "${digits}" count)
  set(limit 9223372036854775807)
  if(value MATCHES "^-")
    set(limit 9223372036854775808)
  endif()
  if(NOT value MATCHES "^[+-]?[0-9]+$" OR count GREATER 19
     OR (count EQUAL 19 AND digits STRGREATER limit))
    message(FATAL_ERROR "lorvantele_add_upgrade_file: ${option} ${value} is not an integer the "
      "builder reads (decimal, an optional sign, within the 64-bit signed range)")
  endif()
endfunction()

function(_lorvantele_upgrade_options type order section addpos addcheck)
  if(NOT type MATCHES "^(sum32|crc32)$")
    message(FATAL_ERROR "lorvantele_add_upgrade_file: TYPE ${type} is unknown: sum32 or crc32")
  endif()
  if(NOT order MATCHES "^(little|big)$")
    message(FATAL_ERROR "lorvantele_add_upgrade_file: ORDER ${order} is unknown: little or big")
  endif()
  _lorvantele_upgrade_integer(SECTION "${section}")
  _lorvantele_upgrade_integer(ADDPOS "${addpos}")
  _lorvantele_upgrade_integer(ADDCHECK "${addcheck}")
endfunction()

function(lorvantele_add_upgrade_file image)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "TYPE;ORDER;SECTION;ADDPOS;ADDCHECK;OUTPUT;TARGET;TARGET_VAR" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lorvantele_add_upgrade_file: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "lorvantele_add_upgrade_file: OUTPUT <path> is required")
  endif()
  foreach(option TYPE ORDER SECTION ADDPOS ADDCHECK TARGET TARGET_VAR)
    if(DEFINED arg_${option} AND "${arg_${option}}" STREQUAL "")
      message(FATAL_ERROR "lorvantele_add_upgrade_file: ${option} needs a value")
    endif()
  endforeach()
  foreach(option_default TYPE:sum32 ORDER:little SECTION:0 ADDPOS:1 ADDCHECK:1)
    string(REPLACE ":" ";" option_default ${option_default})
    list(GET option_default 0 option)
    if(NOT DEFINED arg_${option})
      list(GET option_default 1 arg_${option})
    endif()
  endforeach()
  _lorvantele_upgrade_options("${arg_TYPE}" "${arg_ORDER}" "${arg_SECTION}" "${arg_ADDPOS}"
                              "${arg_ADDCHECK}")

  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT DEFINED arg_TARGET)
    get_filename_component(name "${output}" NAME)
    string(MAKE_C_IDENTIFIER "upgrade_${name}" arg_TARGET)
  endif()
  if(TARGET ${arg_TARGET})
    message(FATAL_ERROR "lorvantele_add_upgrade_file: a target ${arg_TARGET} exists already: "
      "name this upgrade file's target with TARGET <name>")
  endif()
  add_custom_target(${arg_TARGET} ALL DEPENDS "${output}" "${output}.name" "${output}.check.cmake")
  # The rule itself is added at the end of this folder, once the image's target or rule exists.
  set_target_properties(${arg_TARGET} PROPERTIES
    _LORVANTELE_IMAGE "${image}" _LORVANTELE_OUTPUT "${output}"
    _LORVANTELE_LAYOUT "${arg_TYPE};${arg_ORDER};${arg_SECTION};${arg_ADDPOS};${arg_ADDCHECK}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _lorvantele_upgrade_rule ${arg_TARGET})")
  if(DEFINED arg_TARGET_VAR)
    set(${arg_TARGET_VAR} ${arg_TARGET} PARENT_SCOPE)
  endif()
endfunction()

# The image's file, absolute, and what the rule depends on, in <out_file> and <out_depends>;
# <out_file> is empty when the name is neither a target nor a file that exists or a rule makes.
function(_lorvantele_upgrade_image image out_file out_depends)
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
    # The target makes the file: a relative name is in the binary folder.
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    set(${out_file} "${file}" PARENT_SCOPE)
    set(${out_depends} ${image} "${file}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(made "${image}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(found "${image}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_source_file_property(generated "${made}" GENERATED)
  set(file "")
  if(generated)
    set(file "${made}")
  elseif(EXISTS "${found}")
    set(file "${found}")
  endif()
  set(${out_file} "${file}" PARENT_SCOPE)
  set(${out_depends} "${file}" PARENT_SCOPE)
endfunction()

function(_lorvantele_upgrade_rule target)
  get_target_property(image ${target} _LORVANTELE_IMAGE)
  get_target_property(output ${target} _LORVANTELE_OUTPUT)
  get_target_property(layout ${target} _LORVANTELE_LAYOUT)
  _lorvantele_upgrade_image("${image}" file depends)
  if(NOT file)
    # A target defined later in another folder is known only at the very end: say so then.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==] CALL _lorvantele_upgrade_unknown ${target} [==[${CMAKE_CURRENT_SOURCE_DIR}]==])")
    return()
  endif()
  list(GET layout 0 type)
  list(GET layout 1 order)
  list(GET layout 2 section)
  list(GET layout 3 addpos)
  list(GET layout 4 addcheck)
  string(MD5 key "${output}")
  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  add_custom_command(OUTPUT "${output}" "${output}.name" "${output}.check.cmake"
    COMMAND "${CMAKE_COMMAND}"
            "-DLORVANTELE=$<TARGET_FILE:Lorvantele::lorvantele>"
            "-DLORVANTELE_CHECK=$<TARGET_FILE:Lorvantele::lorvantele-check>"
            "-DIMAGE=${file}" "-DOUTPUT=${output}"
            "-DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/lorvantele-upgrade/${key}"
            "-DTYPE=${type}" "-DORDER=${order}" "-DSECTION=${section}"
            "-DADDPOS=${addpos}" "-DADDCHECK=${addcheck}"
            -P "${_LORVANTELE_UPGRADE_STEP}"
    DEPENDS ${depends} "${_LORVANTELE_UPGRADE_STEP}"
    COMMENT "Upgrade file ${shown}"
    VERBATIM)
endfunction()

function(_lorvantele_upgrade_unknown target folder)
  get_target_property(image ${target} _LORVANTELE_IMAGE)
  if(TARGET ${image})
    message(FATAL_ERROR "lorvantele_add_upgrade_file (in ${folder}): the image's target ${image} "
      "is defined in a folder configured after this one: call the function after that folder "
      "is added, or in it")
  endif()
  message(FATAL_ERROR "lorvantele_add_upgrade_file (in ${folder}): the image ${image} is neither "
    "a target, nor a file in the source folder, nor a file a rule of this folder makes "
    "(add_custom_command(OUTPUT)); a file another folder makes: give the target that makes it")
endfunction()
