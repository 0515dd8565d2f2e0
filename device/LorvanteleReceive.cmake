# The receiver's sources compile inside each target that links it, with that target's flags and
# definitions, so that target's folder must have C enabled. CMake would otherwise leave the .c
# file out of a C++-only target without a word, and the link fails far from the cause. Included
# by device/CMakeLists.txt and by the installed package; the check runs once, at the end of the
# top folder's configuration, when every target and its links are known.

function(_lorvantele_receive_check_folder folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  get_directory_property(c_loaded DIRECTORY "${folder}" DEFINITION CMAKE_C_COMPILER_LOADED)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    if(kind MATCHES "^(INTERFACE_LIBRARY|UTILITY)$" OR c_loaded)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    if("${links};${interface_links}" MATCHES "(^|[;<:,])([Ll]orvantele::receive|lorvantele_receive)([;>,]|$)")
      message(FATAL_ERROR "${target} (in ${folder}) links Lorvantele::receive, whose C source is "
        "compiled inside ${target}, but C is not enabled there: add C to the project's languages "
        "(project(<name> C CXX)) or call enable_language(C) in that folder or above it")
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    _lorvantele_receive_check_folder("${subfolder}")
  endforeach()
endfunction()

function(_lorvantele_receive_check)
  _lorvantele_receive_check_folder("${CMAKE_SOURCE_DIR}")
endfunction()

get_property(_lorvantele_receive_check_scheduled GLOBAL PROPERTY _LORVANTELE_RECEIVE_CHECK)
if(NOT _lorvantele_receive_check_scheduled)
  set_property(GLOBAL PROPERTY _LORVANTELE_RECEIVE_CHECK ON)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _lorvantele_receive_check)
endif()
unset(_lorvantele_receive_check_scheduled)
