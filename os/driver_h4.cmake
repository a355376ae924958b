# The H4 driver stand-in (interop with an independent controller emulator). It answers vendor
# commands with the simulator's controller model, so it links the simulator library.
corvane_add_library(os_driver_h4
  SOURCES driver_h4.cpp
  LIBS corvane_os_socket corvane_os_clock corvane_sim)
target_link_libraries(corvane_os_driver PUBLIC corvane_os_driver_h4)
