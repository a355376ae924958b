# Wave input: Win32 waveIn* on Windows; natively the null and WAV-file stand-ins.
corvane_add_library(os_wave_in
  SOURCES wave_in.cpp
  NATIVE_SOURCES native/wave_in.cpp
  WIN32_SOURCES win32/wave_in.cpp
  LIBS corvane_os corvane_os_clock corvane_os_wave_out)
if(WIN32)
  target_link_libraries(corvane_os_wave_in PUBLIC winmm)
endif()
