# Two stacks in enhanced retransmission and streaming modes on a lossy simulated air (hub time).
corvane_add_test(l2cap_ertm_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ertm_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  WINE_SHARDS 2  # two to four minutes in one process under Wine
  LABELS tsan
  TIMEOUT 3600)
