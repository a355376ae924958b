# The published vectors and edge cases: every build, the Windows one included.
corvane_add_test(smp_crypto_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/aes_cmac_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toolbox_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/p256_test.cpp
  LIBS corvane_smp_crypto)

# OpenSSL as the independent implementation: native builds only (the Windows build has none).
if(CMAKE_CROSSCOMPILING OR CORVANE_FUZZ OR NOT BUILD_TESTING)
  return()
endif()
find_package(OpenSSL COMPONENTS Crypto)
if(NOT OpenSSL_FOUND)
  message(WARNING "smp: OpenSSL headers missing (scripts/setup installs them); the crypto oracle "
                  "tests and the crypto bench are left out")
  return()
endif()

# Our results against OpenSSL's on seeded random inputs, 10,000 cases of each kind.
corvane_add_test(smp_crypto_oracle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/oracle_test.cpp
  LIBS corvane_smp_crypto OpenSSL::Crypto)

# Benchmark beside OpenSSL: not a test, not in `all`. Meaningful in the optimised build without
# sanitizers: cmake --preset bench && cmake --build build/bench --target run_smp_crypto_bench
add_executable(smp_crypto_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp)
target_include_directories(smp_crypto_bench PRIVATE ${CORVANE_ROOT})
target_link_libraries(smp_crypto_bench PRIVATE corvane_smp_crypto OpenSSL::Crypto)
add_custom_target(run_smp_crypto_bench COMMAND smp_crypto_bench DEPENDS smp_crypto_bench USES_TERMINAL)
