# The vendor USB driver interface, its backend selection and the vendor driver itself; and the
# loopback sockets (the simulator's backends use them).
corvane_add_library(os_socket
  NATIVE_SOURCES native/socket_posix.cpp
  WIN32_SOURCES win32/socket_win32.cpp
  LIBS corvane_os_clock)
if(WIN32)
  target_link_libraries(corvane_os_socket PUBLIC ws2_32)
endif()

corvane_add_library(os_driver
  SOURCES driver.cpp
  NATIVE_SOURCES native/driver_native.cpp
  WIN32_SOURCES win32/driver_win32.cpp
  LIBS corvane_os_clock)
