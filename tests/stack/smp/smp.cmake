# SMP and LE security on the L2CAP fixture, the test playing the controller and the peer's SMP.
corvane_add_test(smp_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ble_sec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_pairing_test.cpp
  LIBS corvane_layers)
