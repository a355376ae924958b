# Four stacks, each in its own process (the stack node's discovery roles, inq_role.cpp), on hub
# time: inquiries with a class filter in each result format, and remote names.
corvane_add_test(btm_inq_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inq_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
