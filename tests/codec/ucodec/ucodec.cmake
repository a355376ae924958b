corvane_add_test(ucodec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucodec_test.cpp
  LIBS corvane_ucodec
  LABELS tsan)

# libsbc as the independent decoder UCODEC's output is measured against: native build only.
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSBC REQUIRED IMPORTED_TARGET sbc)
  corvane_add_test(ucodec_oracle_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucodec_oracle_test.cpp
    LIBS corvane_ucodec PkgConfig::LIBSBC NATIVE_ONLY)
endif()

# The Win32 backend on the system's device. Under Wine the test's home holds an ALSA configuration
# whose default device is the null device, so that it plays (and completes) without sound hardware.
set(ucodec_alsa_home ${CMAKE_CURRENT_BINARY_DIR}/alsa-null-home)
file(WRITE ${ucodec_alsa_home}/.asoundrc "pcm.!default {\n  type null\n}\n")
corvane_add_test(ucodec_win32_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucodec_win32_test.cpp
  LIBS corvane_ucodec
  ENVIRONMENT HOME=${ucodec_alsa_home}
  WINDOWS_ONLY)
