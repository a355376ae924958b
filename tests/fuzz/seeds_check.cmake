# The check that every fuzz target has seeds (scripts/fuzz-seeds), tried on planted targets; the
# fuzzers themselves only build in the fuzz configuration.
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT WIN32)
  add_test(NAME fuzz_seeds_check_test
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/seeds_check_test.sh ${CORVANE_ROOT}/scripts/fuzz-seeds)
endif()
