corvane_add_test(hci_serial_test
  SOURCES serial_test.cpp serial_external_test.cpp
  LIBS corvane_hci_serial corvane_sim
  LABELS tsan)

# The stack on a COM port (a pty) against a second stack, in real time: native only, as Windows
# has no pty; under Wine the COM port is reached through a socat bridge instead.
corvane_add_test(hci_serial_stack_test
  NATIVE_ONLY
  SOURCES serial_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os corvane_os_serial
  PROGRAMS stack_node
  TIMEOUT 600)
