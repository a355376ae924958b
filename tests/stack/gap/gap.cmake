# GAP in one process on the L2CAP fixture with the inquiry layer: the test plays the controller and
# the peer's L2CAP.
corvane_add_test(gap_api_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gap_api_test.cpp
  LIBS corvane_layers)
corvane_add_test(gap_conn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gap_conn_test.cpp
  LIBS corvane_layers)
# Two stacks over the simulated air, each in its own process (the stack node's GAP roles,
# gap_role.cpp), on hub time.
corvane_add_test(gap_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gap_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
