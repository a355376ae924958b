corvane_add_test(os_wave_in_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_in_test.cpp
  LIBS corvane_os_wave_in corvane_os_mm_timer LABELS tsan)

# The Win32 backends on the system's devices. Under Wine the test's home holds an ALSA
# configuration whose default device is the null device, so that both directions run without
# sound hardware.
set(os_wave_alsa_home ${CMAKE_CURRENT_BINARY_DIR}/alsa-null-home)
file(WRITE ${os_wave_alsa_home}/.asoundrc "pcm.!default {\n  type null\n}\n")
corvane_add_test(os_wave_win32_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_win32_test.cpp
  LIBS corvane_os_wave_in corvane_os_mm_timer
  ENVIRONMENT HOME=${os_wave_alsa_home}
  WINDOWS_ONLY)
