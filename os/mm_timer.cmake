# The multimedia form of the periodic timer: Win32 timeSetEvent; natively os::PeriodicTimer.
corvane_add_library(os_mm_timer
  NATIVE_SOURCES native/mm_timer.cpp
  WIN32_SOURCES win32/mm_timer.cpp
  LIBS corvane_os_clock)
if(WIN32)
  target_link_libraries(corvane_os_mm_timer PUBLIC winmm)
endif()
