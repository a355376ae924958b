# Two stacks over the simulated air, each in its own process (the stack node's L2CAP roles,
# l2cap_role.cpp), on hub time. Under Wine all cases run as one test: ten seconds on an idle
# machine, eight minutes and more on two busy cores. The harness ends a run whose hub time stands
# still; this limit only ends a hang of the test program itself.
corvane_add_test(l2cap_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)
