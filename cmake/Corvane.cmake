# Build helpers shared by every folder.
#
#   corvane_add_library(<name> SOURCES ... [WIN32_SOURCES ...] [NATIVE_SOURCES ...] [LIBS ...])
#       static library corvane_<name>; the repository root is on its public include path.
#   corvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [WINDOWS_ONLY] [NATIVE_ONLY]
#                    [TIMEOUT <s>] [ENVIRONMENT <VAR=value> ...] [RESOURCE_LOCK <lock> ...]
#                    [FIXTURES_SETUP <f> ...] [FIXTURES_CLEANUP <f> ...] [FIXTURES_REQUIRED <f> ...]
#                    [PROGRAMS <target> ...] [WINE_SHARDS <n>])
#       GoogleTest test <name>, linked with the test-support library. Its files are the object
#       library <name> (what is set on that target applies to them alone; its property
#       CORVANE_TEST_PROGRAM names the executable they run in); the tests of a folder that link
#       the same LIBS and share their non-*_test.cpp helpers link into one executable,
#       <folder>_tests[_<n>], whose main runs one test's files alone (tests/support/test_main.cpp).
#       Natively every test case is its own CTest entry; under Wine the test is one entry, since
#       each process start there costs far more than a case. The CTest properties apply to every
#       entry. PROGRAMS are executables the test starts: built with it and linked into its folder.
#       WINE_SHARDS splits a long test's cases under Wine into n entries, <name>_0 ... <name>_<n-1>,
#       one process each (GoogleTest's sharding), so that they run side by side.
#       Every case must be defined in one of the test's SOURCES, and a file that stands in for
#       library code goes in SOURCES as a helper beside the *_test.cpp files (checked at link).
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
# stack: kept compressed, a build tree takes a fraction of the disk. Debug builds carry line tables
# and function names only, which is what the sanitizers' reports and a backtrace show: full
# variable and type records took a tenth of every compile and a third of every link.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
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
  # A run starts the test programs thousands of times, one case each: as position-dependent
  # executables the loader has a fifth less to do at each start (the sanitizers' runtimes and
  # their records relocated) than as position-independent ones.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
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
  # os/sync.h has code of its own on Windows only.
  if(WIN32 AND NOT name STREQUAL "os_sync")
    target_link_libraries(corvane_${name} PUBLIC corvane_os_sync)
  endif()
  corvane_use_std_pch(corvane_${name})
endfunction()

# The standard headers most of the product's files include, parsed once per configuration: they
# were most of the compile time of a product file, under the cross-compiler too (there two product
# files took 2.7 and 4.9 s of CPU without it and 1.6 and 3.1 s with it). A target built with options
# of its own (another optimisation level) cannot use it and sets DISABLE_PRECOMPILE_HEADERS.
function(corvane_use_std_pch target)
  if(NOT TARGET corvane_std_pch)
    add_library(corvane_std_pch STATIC ${CORVANE_ROOT}/cmake/std_pch.cpp)
    target_link_libraries(corvane_std_pch PRIVATE Threads::Threads)
    target_precompile_headers(corvane_std_pch PRIVATE
      <algorithm> <array> <atomic> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
      <cstring> <deque> <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM corvane_std_pch)
endfunction()

# Test files are checked by AddressSanitizer alone: the undefined-behaviour checks cost each file
# nearly as much as the rest of its compile, and they are meant for the product, whose libraries
# keep both (the test executables link both runtimes for them). The precompiled test header is
# built with the same flags as the files that use it.
function(corvane_test_code_options target)
  if(CORVANE_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  corvane_test_code_optimisation(${target})
endfunction()

# The Windows build is optimised for the product; its test code (test files, the test harness,
# GoogleTest) is compiled at -Og there. Tests spend their time in the product, and at -O3 the
# cross-compiler took about twice as long over a test file as at -Og.
function(corvane_test_code_optimisation target)
  if(WIN32)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Og>)
  endif()
endfunction()

function(corvane_add_test name)
  if(NOT BUILD_TESTING OR CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "WINDOWS_ONLY;NATIVE_ONLY" "TIMEOUT;WINE_SHARDS"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK;FIXTURES_SETUP;FIXTURES_CLEANUP;FIXTURES_REQUIRED;PROGRAMS"
    ${ARGN})
  if(ARG_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(ARG_NATIVE_ONLY AND WIN32)
    return()
  endif()
  # Every test shares one precompiled header of GoogleTest/GoogleMock and the standard headers the
  # test support pulls in (files, threads, clocks): parsing them dominated the compile of a test
  # file, and the support's own standard headers still took a second of each with GoogleTest alone.
  if(NOT TARGET corvane_test_pch)
    add_library(corvane_test_pch STATIC ${CORVANE_ROOT}/tests/test_pch.cpp)
    target_link_libraries(corvane_test_pch PRIVATE GTest::gmock_main Threads::Threads)
    target_include_directories(corvane_test_pch PRIVATE ${CORVANE_ROOT} ${CORVANE_ROOT}/tests)
    target_precompile_headers(corvane_test_pch PRIVATE
      <algorithm> <atomic> <chrono> <condition_variable> <cstdio> <cstdlib> <cstring> <deque>
      <filesystem> <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread>
      <vector> <gmock/gmock.h> <gtest/gtest.h>)
    # The one main of every test executable, which runs a chosen file's cases of its group.
    add_library(corvane_test_main OBJECT ${CORVANE_ROOT}/tests/support/test_main.cpp)
    target_link_libraries(corvane_test_main PUBLIC GTest::gmock Threads::Threads)
    corvane_test_code_options(corvane_test_pch)
    corvane_test_code_options(corvane_test_main)
  endif()

  # The test's files: objects of their own, so that what is set on the test's target applies to
  # its files alone.
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} corvane_test_support GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CORVANE_ROOT} ${CORVANE_ROOT}/tests)
  target_precompile_headers(${name} REUSE_FROM corvane_test_pch)
  corvane_test_code_options(${name})

  # The test files of a folder that link the same libraries and share their helper files link into
  # one executable: linking the stack dominates the build of a test file. Libraries and helpers may
  # stand in for others' code (a build of GKI with pause points, a recording message layer), so a
  # file shares an executable only with files that link exactly what it links.
  set(key "${ARG_LIBS}")
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT src MATCHES "_test\\.cpp$")
      string(APPEND key "|${src}")
    endif()
  endforeach()
  if("tsan" IN_LIST ARG_LABELS)
    string(APPEND key "|tsan")  # the ThreadSanitizer build makes only these
  endif()
  string(MD5 key_id "${key}")
  get_property(group DIRECTORY PROPERTY CORVANE_TEST_GROUP_${key_id})
  if(NOT group)
    file(RELATIVE_PATH folder ${CORVANE_ROOT}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "[^A-Za-z0-9]+" "_" folder "${folder}")
    if(folder STREQUAL "")
      set(folder root)
    endif()
    set(group ${folder}_tests)
    set(n 1)
    while(TARGET ${group})
      math(EXPR n "${n} + 1")
      set(group ${folder}_tests_${n})
    endwhile()
    set_property(DIRECTORY PROPERTY CORVANE_TEST_GROUP_${key_id} ${group})
    add_executable(${group} ${CMAKE_CURRENT_BINARY_DIR}/${group}_sources.cpp)
    target_link_libraries(${group} PRIVATE corvane_test_main)
    corvane_test_code_options(${group})
    add_dependencies(corvane_tests ${group})
    if("tsan" IN_LIST ARG_LABELS)
      add_dependencies(corvane_tsan_tests ${group})
    endif()
    # The group's own list of files, which its main checks every case against.
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${group}_sources.cpp CONTENT
      "// Generated: the files of ${group}.\nextern const char* const corvane_test_group_sources[] = {\n  \"$<JOIN:$<TARGET_PROPERTY:${group},CORVANE_TEST_SOURCES>,\",\n  \">\",\n  nullptr};\n")
    # A deferred call reads its arguments when it runs: the name goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL corvane_finish_test_group [[${group}]])")
  endif()
  target_link_libraries(${group} PRIVATE ${name})
  set_property(TARGET ${name} PROPERTY CORVANE_TEST_PROGRAM ${group})
  set_property(TARGET ${group} APPEND PROPERTY CORVANE_TEST_MEMBERS ${name})
  set(selection "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CORVANE_ROOT} ${src})
    list(APPEND selection ${rel})
  endforeach()
  set_property(TARGET ${group} APPEND PROPERTY CORVANE_TEST_SOURCES ${selection})
  list(JOIN selection "," selection)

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
  foreach(prop LABELS RESOURCE_LOCK FIXTURES_SETUP FIXTURES_CLEANUP FIXTURES_REQUIRED)
    if(ARG_${prop})
      string(APPEND props " ${prop} [==[${ARG_${prop}}]==]")
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    if(ARG_WINE_SHARDS GREATER 1)
      math(EXPR last "${ARG_WINE_SHARDS} - 1")
      foreach(shard RANGE ${last})
        set(env ${ARG_ENVIRONMENT} GTEST_TOTAL_SHARDS=${ARG_WINE_SHARDS} GTEST_SHARD_INDEX=${shard})
        add_test(NAME ${name}_${shard} COMMAND ${group} --corvane_sources=${selection})
        cmake_language(EVAL CODE
          "set_tests_properties([==[${name}_${shard}]==] PROPERTIES ${props} ENVIRONMENT [==[${env}]==])")
      endforeach()
    else()
      if(ARG_ENVIRONMENT)
        string(APPEND props " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
      endif()
      add_test(NAME ${name} COMMAND ${group} --corvane_sources=${selection})
      cmake_language(EVAL CODE "set_tests_properties([==[${name}]==] PROPERTIES ${props})")
    endif()
  else()
    if(ARG_ENVIRONMENT)
      string(APPEND props " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
    endif()
    # Discovery lists this test's files' cases alone; the discovered cases get their properties
    # from a script CTest runs once the case list is known: discovery's own PROPERTIES would
    # split list values (two variables, two locks).
    set_property(TARGET ${group} PROPERTY CROSSCOMPILING_EMULATOR env CORVANE_TEST_SOURCES=${selection})
    gtest_discover_tests(${group} DISCOVERY_MODE POST_BUILD TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 120)
    set_property(TARGET ${group} PROPERTY CROSSCOMPILING_EMULATOR)
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(GENERATE OUTPUT ${props_file} CONTENT
      "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES ${props})\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
endfunction()

# Once a folder is read, its test executables take the objects of the object libraries their files
# link (only a link of the executable itself includes them), and natively, before linking, check
# their files for what would make one file's cases behave differently beside the others': a file
# that defines a function a library defines too (it would replace the library's for every file of
# the executable), and two files that give one inline name two different bodies (the link keeps
# one of them).
function(corvane_finish_test_group group)
  get_property(members TARGET ${group} PROPERTY CORVANE_TEST_MEMBERS)
  foreach(member IN LISTS members)
    get_target_property(libs ${member} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(TARGET ${lib})
        get_target_property(lib_type ${lib} TYPE)
        if(lib_type STREQUAL "OBJECT_LIBRARY")
          target_link_libraries(${group} PRIVATE ${lib})
        endif()
      endif()
    endforeach()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2 OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(args "")
  foreach(member IN LISTS members)
    list(APPEND args --member ${member} $<TARGET_OBJECTS:${member}>)
  endforeach()
  add_custom_command(TARGET ${group} PRE_LINK
    COMMAND ${Python3_EXECUTABLE} ${CORVANE_ROOT}/tests/support/check_test_group.py
            --nm ${CMAKE_NM} --archives ${CMAKE_BINARY_DIR} ${args}
    COMMAND_EXPAND_LISTS VERBATIM)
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
