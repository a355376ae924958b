# Serial ports (Win32 COM ports; natively termios devices) and dynamic libraries.
corvane_add_library(os_serial
  SOURCES serial.cpp dynlib.cpp
  NATIVE_SOURCES native/serial_posix.cpp native/dynlib_posix.cpp
  WIN32_SOURCES win32/serial_win32.cpp win32/dynlib_win32.cpp
  LIBS corvane_os)
if(NOT WIN32)
  target_link_libraries(corvane_os_serial PUBLIC ${CMAKE_DL_LIBS})
endif()
