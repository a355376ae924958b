corvane_add_test(hci_serial_test
  SOURCES serial_test.cpp serial_external_test.cpp
  LIBS corvane_hci_serial corvane_sim
  LABELS tsan)

# The stack on a COM port (a pty) against a second stack, in real time: native only, as Windows
# has no pty.
corvane_add_test(hci_serial_stack_test
  NATIVE_ONLY
  SOURCES serial_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os corvane_os_serial
  PROGRAMS stack_node
  TIMEOUT 600)

# The test transport DLL (not product), and the stack on the external-DLL port through it against
# a second stack, under Wine in real time.
if(WIN32 AND BUILD_TESTING AND NOT CORVANE_FUZZ)
  add_library(corvane_test_transport SHARED test_transport_dll.cpp)
  target_include_directories(corvane_test_transport PRIVATE ${CORVANE_ROOT})
  target_link_libraries(corvane_test_transport PRIVATE corvane_os_socket)
  set_target_properties(corvane_test_transport PROPERTIES PREFIX "" OUTPUT_NAME corvane_test_transport)
endif()
corvane_add_test(hci_serial_ext_stack_test
  WINDOWS_ONLY
  SOURCES serial_ext_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 900)
if(TARGET hci_serial_ext_stack_test)
  add_dependencies(hci_serial_ext_stack_test corvane_test_transport)
endif()

# The stack on COM7 under Wine: COM7 is a pty that socat (a Linux program, which Wine starts)
# makes as the prefix's dosdevices/com7 and bridges to the simulator's H4 stream.
find_program(CORVANE_SOCAT socat)
if(CORVANE_SOCAT)
  corvane_add_test(hci_serial_wine_com_test
    WINDOWS_ONLY
    SOURCES serial_wine_com_test.cpp
    LIBS corvane_test_stack_harness corvane_sim corvane_os
    PROGRAMS stack_node
    ENVIRONMENT CORVANE_SOCAT=${CORVANE_SOCAT}
    TIMEOUT 600)
endif()
