# Fails unless a text that repeats the project's version names VERSION, so the version stays set
# once, in project():
#   cmake -DKIND=man|changelog -DFILE=<path> -DVERSION=<x.y.z> -P check_version.cmake
# man: the header `.TH NAME SECTION DATE "lorvantele VERSION" ...`, which man shows at the foot of
# every page; changelog: the newest entry, `lorvantele (VERSION) ...`, which packs into the .deb.
if(KIND STREQUAL "man")
  set(pattern "^\\.TH [^ ]+ [0-9] [^ ]+ \"lorvantele ([^\"]*)\"")
elseif(KIND STREQUAL "changelog")
  set(pattern "^lorvantele \\(([^)]*)\\)")
else()
  message(FATAL_ERROR "KIND must be man or changelog, not '${KIND}'")
endif()

file(STRINGS "${FILE}" lines REGEX "${pattern}")
if(NOT lines)
  message(FATAL_ERROR "${FILE}: no line of the form ${pattern}")
endif()
list(GET lines 0 first)
string(REGEX MATCH "${pattern}" matched "${first}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${FILE} names version ${CMAKE_MATCH_1}; the project's is ${VERSION}")
endif()
message(STATUS "${FILE}: version ${VERSION}")
