# The security manager on the L2CAP fixture, the test playing the controller.
corvane_add_test(btm_sec_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sec_access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sec_pairing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sec_records_test.cpp
  LIBS corvane_layers)

# The security manager's part of the controller reset, on the simulated controller.
corvane_add_test(btm_sec_reset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sec_reset_test.cpp
  LIBS corvane_layers corvane_sim corvane_os)

# Two stacks bonding over the simulated air, each in its own process (the stack node's security
# roles, sec_role.cpp), on hub time. Five minutes under Wine on two busy cores; the limit only
# ends a hang (the harness ends a run whose hub time stands still).
corvane_add_test(btm_sec_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sec_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
