# Wave output: Win32 waveOut* on Windows; natively the null and WAV-file stand-ins.
corvane_add_library(os_wave_out
  SOURCES wave_out.cpp
  NATIVE_SOURCES native/wave_out.cpp
  WIN32_SOURCES win32/wave_out.cpp
  LIBS corvane_os corvane_os_clock)
if(WIN32)
  target_link_libraries(corvane_os_wave_out PUBLIC winmm)
endif()
