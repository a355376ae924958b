corvane_add_test(sbc_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sbc_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_decoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_scramble_test.cpp
  LIBS corvane_sbc)

# libsbc (Debian's libsbc-dev) as the independent implementation our codec is measured against:
# native build only.
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSBC REQUIRED IMPORTED_TARGET sbc)
  corvane_add_test(sbc_oracle_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbc_oracle_test.cpp
    LIBS corvane_sbc PkgConfig::LIBSBC NATIVE_ONLY)
endif()
