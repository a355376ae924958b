# Build helpers shared by every folder.
#
#   corvane_add_library(<name> SOURCES ... [WIN32_SOURCES ...] [NATIVE_SOURCES ...] [LIBS ...])
#       static library corvane_<name>; the repository root is on its public include path.
#   corvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [WINDOWS_ONLY] [NATIVE_ONLY]
#                    [TIMEOUT <s>] [ENVIRONMENT <VAR=value> ...] [RESOURCE_LOCK <lock> ...]
#                    [FIXTURES_SETUP <f> ...] [FIXTURES_CLEANUP <f> ...] [FIXTURES_REQUIRED <f> ...]
#                    [PROGRAMS <target> ...])
#       GoogleTest executable <name>, linked with the test-support library. Natively every test case
#       is its own CTest entry; under Wine the whole executable is one entry, since each process
#       start there costs far more than a test. The CTest properties apply to every entry. PROGRAMS
#       are executables the test starts: built with it and linked into its folder.
#   corvane_add_fuzzer(<name> SOURCES ... [LIBS ...])
#       libFuzzer target, only in the fuzz configuration (CORVANE_FUZZ=ON).

option(CORVANE_FUZZ "Build the libFuzzer targets (clang)" OFF)
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers for the native build: address, thread or empty")

set(CORVANE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(CORVANE_ROOT ${CORVANE_ROOT} ABSOLUTE)

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Executables whose entry point is wmain add -municode themselves (test programs use main).
  add_link_options(-static)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()
# Debug information is most of every native test executable, and each of them links the whole
# stack: kept compressed, a build tree takes a fraction of the disk.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-gz)
  add_link_options(-gz)
  # The sanitizers' per-check records are pointers: packed relocations take a third off each test.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" CORVANE_HAVE_PACKED_RELOCS)
  if(CORVANE_HAVE_PACKED_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()

if(CORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(CORVANE_FUZZ)
  add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

find_package(Threads REQUIRED)

# Rebuilds of unchanged sources come from ccache when it is installed.
find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVANE_CCACHE})
endif()

function(corvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WIN32_SOURCES;NATIVE_SOURCES;LIBS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(WIN32)
    list(APPEND srcs ${ARG_WIN32_SOURCES})
  else()
    list(APPEND srcs ${ARG_NATIVE_SOURCES})
  endif()
  add_library(corvane_${name} STATIC ${srcs})
  target_include_directories(corvane_${name} PUBLIC ${CORVANE_ROOT})
  target_link_libraries(corvane_${name} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

function(corvane_add_test name)
  if(NOT BUILD_TESTING OR CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "WINDOWS_ONLY;NATIVE_ONLY" "TIMEOUT"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK;FIXTURES_SETUP;FIXTURES_CLEANUP;FIXTURES_REQUIRED;PROGRAMS"
    ${ARGN})
  if(ARG_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(ARG_NATIVE_ONLY AND WIN32)
    return()
  endif()
  # Every test shares one precompiled GoogleTest/GoogleMock header: parsing them dominates the
  # compile time of a test file.
  if(NOT TARGET corvane_test_pch)
    add_library(corvane_test_pch STATIC ${CORVANE_ROOT}/tests/test_pch.cpp)
    target_link_libraries(corvane_test_pch PRIVATE GTest::gmock_main Threads::Threads)
    target_include_directories(corvane_test_pch PRIVATE ${CORVANE_ROOT} ${CORVANE_ROOT}/tests)
    target_precompile_headers(corvane_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} corvane_test_support GTest::gmock_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CORVANE_ROOT} ${CORVANE_ROOT}/tests)
  target_precompile_headers(${name} REUSE_FROM corvane_test_pch)
  # One link per folder and program, made by one target: tests of a folder built in parallel
  # would otherwise race to replace the same link, and the loser fails the build.
  foreach(program IN LISTS ARG_PROGRAMS)
    string(MD5 folder_id "${CMAKE_CURRENT_BINARY_DIR}")
    string(SUBSTRING ${folder_id} 0 12 folder_id)
    set(link_target corvane_link_${program}_${folder_id})
    if(NOT TARGET ${link_target})
      add_custom_target(${link_target}
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${program}>
                ${CMAKE_CURRENT_BINARY_DIR}/$<TARGET_FILE_NAME:${program}>
        VERBATIM)
      add_dependencies(${link_target} ${program})
    endif()
    add_dependencies(${name} ${program} ${link_target})
  endforeach()

  if(CMAKE_CROSSCOMPILING)
    set(timeout 300)
  else()
    set(timeout 120)
  endif()
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(props "TIMEOUT [==[${timeout}]==]")
  foreach(prop LABELS ENVIRONMENT RESOURCE_LOCK FIXTURES_SETUP FIXTURES_CLEANUP FIXTURES_REQUIRED)
    if(ARG_${prop})
      string(APPEND props " ${prop} [==[${ARG_${prop}}]==]")
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    cmake_language(EVAL CODE "set_tests_properties([==[${name}]==] PROPERTIES ${props})")
  else()
    # The discovered cases get their properties from a script CTest runs once the case list is
    # known: discovery's own PROPERTIES would split list values (two variables, two locks).
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS)
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(GENERATE OUTPUT ${props_file} CONTENT
      "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES ${props})\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
  add_dependencies(corvane_tests ${name})
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(corvane_tsan_tests ${name})
  endif()
endfunction()

# Tests that run Corvane.exe, its command-line clients or its pipes share one Wine prefix, and so
# its process list, lock file and pipe names: they take this lock in the Windows build.
function(corvane_service_lock)
  if(CMAKE_CROSSCOMPILING)
    foreach(test IN LISTS ARGN)
      get_test_property(${test} RESOURCE_LOCK locks)
      if(NOT locks)
        set(locks "")
      endif()
      list(APPEND locks corvane_service)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${locks}")
    endforeach()
  endif()
endfunction()

function(corvane_add_fuzzer name)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${CORVANE_ROOT})
  add_dependencies(corvane_fuzzers ${name})
endfunction()

add_custom_target(corvane_tests)
add_custom_target(corvane_tsan_tests)
add_custom_target(corvane_fuzzers)
