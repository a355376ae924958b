# Two stacks, each in its own process (the stack node's power-mode client, pm_role.cpp, and an
# L2CAP server), on hub time.
corvane_add_test(btm_pm_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pm_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
