# Connectionless datagrams between two stacks over the simulated air (the stack node's
# connectionless roles, ucd_role.cpp), on hub time.
corvane_add_test(l2cap_ucd_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucd_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 1800)
