# How every target of the project is built: the warnings and the sanitizers chosen at configure
# time (lorvantele_target_options), and one static library per source folder
# (lorvantele_add_library) that shows its users only its own folder, so that a file including
# from a folder its library does not link fails to compile.

# Sanitizers go on every target, the tests included, so the end-to-end tests run a sanitized
# executable too. Any report stops the process: a finding must fail the test that hit it.
set(lorvantele_sanitizer_flags -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
if(LORVANTELE_SANITIZE AND LORVANTELE_SANITIZE_THREAD)
  message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer do not build together")
endif()
if(LORVANTELE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "LORVANTELE_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
endif()

# lorvantele_target_options(<target> [NO_THREAD_SANITIZER]): the project's warnings and the
# sanitizers of this build on <target>. NO_THREAD_SANITIZER leaves a target that only drives
# the tool (the end-to-end runner) uninstrumented under ThreadSanitizer.
function(lorvantele_target_options target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_THREAD_SANITIZER" "" "")
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
  set(compile "")
  set(link "")
  if(LORVANTELE_SANITIZE)
    list(APPEND compile ${lorvantele_sanitizer_flags})
    list(APPEND link ${lorvantele_sanitizer_flags})
    # GCC 12's flow analysis loses track of std::variant's active member once the sanitizers
    # instrument it, and warns of uninitialised strings in the parser that no path leaves
    # unset; the plain builds keep the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(APPEND compile -Wno-maybe-uninitialized)
    endif()
  endif()
  # The copy's reader thread and the writer share its ring of slots; a race between them stops
  # the process with a report.
  if(LORVANTELE_SANITIZE_THREAD AND NOT arg_NO_THREAD_SANITIZER)
    list(APPEND compile -fsanitize=thread)
    list(APPEND link -fsanitize=thread)
  endif()
  if(LORVANTELE_FUZZ)
    # Coverage instrumentation everywhere; only the fuzz targets link libFuzzer's main.
    list(APPEND compile -fsanitize=fuzzer-no-link ${lorvantele_sanitizer_flags})
    list(APPEND link ${lorvantele_sanitizer_flags})
  endif()
  target_compile_options(${target} PRIVATE ${compile})
  target_link_options(${target} PRIVATE ${link})
endfunction()

# lorvantele_add_executable(<name> [NO_THREAD_SANITIZER] <source>...): a program, a test or a
# tool of the project, with its options.
function(lorvantele_add_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_THREAD_SANITIZER" "" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  if(arg_NO_THREAD_SANITIZER)
    lorvantele_target_options(${name} NO_THREAD_SANITIZER)
  else()
    lorvantele_target_options(${name})
  endif()
endfunction()

# The folder a library shows: <build>/include/<folder>/ holds nothing but a link named <folder>
# to the folder itself, so "<folder>/<header>" resolves and no other folder does.
function(lorvantele_folder_include_dir folder root out)
  set(dir ${PROJECT_BINARY_DIR}/include/${folder})
  if(NOT IS_SYMLINK ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${root}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# lorvantele_add_library(<name> FOLDER <folder> [ROOT <dir>] [SOURCES <file>...]
#                        [PUBLIC <target>...] [PRIVATE <target>...]): the static library of
# src/<folder>/ (or <dir>/<folder>/), showing that folder as "<folder>/..." to itself and to
# whatever links it. PUBLIC are the libraries its headers include, PRIVATE those only its
# sources use. Without SOURCES it is a header-only (interface) library.
function(lorvantele_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;ROOT" "SOURCES;PUBLIC;PRIVATE")
  if(NOT arg_ROOT)
    set(arg_ROOT ${PROJECT_SOURCE_DIR}/src)
  endif()
  lorvantele_folder_include_dir(${arg_FOLDER} ${arg_ROOT} include_dir)
  # What a file of this library can include: its own folder and every linked library's.
  set(visible ${include_dir})
  foreach(library IN LISTS arg_PUBLIC arg_PRIVATE)
    if(TARGET ${library})
      get_target_property(more ${library} LORVANTELE_VISIBLE_DIRS)
      if(more)
        list(APPEND visible ${more})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES visible)
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    lorvantele_target_options(${name})
    target_include_directories(${name} PUBLIC ${include_dir})
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_dir})
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC} ${arg_PRIVATE})
  endif()
  set_target_properties(${name} PROPERTIES LORVANTELE_VISIBLE_DIRS "${visible}")
endfunction()

# lorvantele_add_unit_tests(<folder> [LABELS <label>...] [LINKS <target>...]): the tests beside
# the units of src/<folder>/ (its *_test.cpp files) as one test program linking <folder>'s
# library (through LINKS) and the shared test support, its cases discovered as ctest tests.
function(lorvantele_add_unit_tests folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;LINKS")
  if(NOT LORVANTELE_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(name lorvantele_${folder}_tests)
  lorvantele_add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} lorvantele_test_support
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE LORVANTELE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  set(properties "")
  if(arg_LABELS)
    set(properties PROPERTIES LABELS "${arg_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
