# Three stacks, each in its own process (the stack node's paging role, paging_role.cpp, and two
# L2CAP servers), on hub time.
corvane_add_test(btm_paging_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paging_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
