corvane_add_test(ucodec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucodec_test.cpp
  LIBS corvane_ucodec)

# libsbc as the independent decoder UCODEC's output is measured against: native build only.
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSBC REQUIRED IMPORTED_TARGET sbc)
  corvane_add_test(ucodec_oracle_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucodec_oracle_test.cpp
    LIBS corvane_ucodec PkgConfig::LIBSBC NATIVE_ONLY)
endif()
