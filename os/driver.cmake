# The vendor USB driver interface with its simulated backends, and the loopback sockets they use.
corvane_add_library(os_socket
  NATIVE_SOURCES native/socket_posix.cpp
  WIN32_SOURCES win32/socket_win32.cpp)
if(WIN32)
  target_link_libraries(corvane_os_socket PUBLIC ws2_32)
endif()

corvane_add_library(os_driver
  SOURCES driver.cpp driver_socket.cpp driver_wire.cpp
  NATIVE_SOURCES native/driver_native.cpp
  WIN32_SOURCES win32/driver_win32.cpp
  LIBS corvane_os_socket corvane_os_clock)
