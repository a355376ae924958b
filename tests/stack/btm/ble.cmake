# The LE device manager on the BTU's dispatcher, the test playing the controller.
corvane_add_test(btm_ble_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_test.cpp
  LIBS corvane_btm_ble)

# Two stacks, each in its own process (the stack node's LE roles, ble_role.cpp), on hub time.
corvane_add_test(btm_ble_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still

# Background connection, link loss and connection parameter changes between two stacks
# (ble_link_role.cpp), on hub time.
corvane_add_test(btm_ble_link_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_link_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
