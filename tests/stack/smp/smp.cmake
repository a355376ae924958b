# SMP and LE security on the L2CAP fixture, the test playing the controller and the peer's SMP.
corvane_add_test(smp_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ble_sec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_pairing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_passkey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_sc_test.cpp
  LIBS corvane_layers)

# Two stacks pairing over LE, each in its own process (the stack node's LE security roles,
# smp_role.cpp), on hub time; the limit only ends a hang.
corvane_add_test(smp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
