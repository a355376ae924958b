corvane_add_test(sbc_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sbc_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_decoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_scramble_test.cpp
  LIBS corvane_sbc)

# The encoder without its SSE2 window, the path of processors without it: the same bytes.
if(BUILD_TESTING AND NOT CORVANE_FUZZ)
  add_library(corvane_sbc_scalar STATIC
    ${CORVANE_ROOT}/codec/sbc/sbc_frame.cpp
    ${CORVANE_ROOT}/codec/sbc/sbc_encoder.cpp
    ${CORVANE_ROOT}/codec/sbc/sbc_decoder.cpp)
  target_include_directories(corvane_sbc_scalar PUBLIC ${CORVANE_ROOT})
  target_compile_definitions(corvane_sbc_scalar PRIVATE CORVANE_SBC_SCALAR)
  target_link_libraries(corvane_sbc_scalar PUBLIC corvane_a2dp)
  corvane_add_test(sbc_scalar_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbc_encoder_scalar_test.cpp
    LIBS corvane_sbc_scalar)
endif()

# libsbc (Debian's libsbc-dev) as the independent implementation our codec is measured against:
# native build only.
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSBC REQUIRED IMPORTED_TARGET sbc)
  corvane_add_test(sbc_oracle_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbc_oracle_test.cpp
    LIBS corvane_sbc PkgConfig::LIBSBC NATIVE_ONLY)
endif()

# Benchmark of ours against libsbc, encode and decode: not a test, not in `all`. Built without the
# sanitizers and optimised, like the libsbc it is measured against; run the target run_sbc_bench.
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  add_executable(sbc_bench EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_LIST_DIR}/sbc_bench.cpp
    ${CORVANE_ROOT}/codec/sbc/sbc_frame.cpp
    ${CORVANE_ROOT}/codec/sbc/sbc_encoder.cpp
    ${CORVANE_ROOT}/codec/sbc/sbc_decoder.cpp
    ${CORVANE_ROOT}/stack/a2dp/a2d_api.cpp
    ${CORVANE_ROOT}/stack/a2dp/a2d_sbc_check.cpp)
  target_include_directories(sbc_bench PRIVATE ${CORVANE_ROOT} ${CORVANE_ROOT}/tests)
  target_compile_options(sbc_bench PRIVATE -O3 -fno-sanitize=all)
  target_link_libraries(sbc_bench PRIVATE PkgConfig::LIBSBC)
  add_custom_target(run_sbc_bench COMMAND sbc_bench DEPENDS sbc_bench USES_TERMINAL)
endif()
