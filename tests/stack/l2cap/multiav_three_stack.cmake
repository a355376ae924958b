# One Multi-AV packet for two members among three stacks on the simulated air (multiav_role.cpp
# and the L2CAP roles), on hub time.
corvane_add_test(l2cap_multiav_three_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/multiav_three_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 1800)
