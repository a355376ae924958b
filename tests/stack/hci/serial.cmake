corvane_add_test(hci_serial_test
  SOURCES serial_test.cpp serial_external_test.cpp
  LIBS corvane_hci_serial corvane_sim
  LABELS tsan)
