# The phone book access server on two stacks (hub time): the stack node's pbs-server role (the
# server application on the phone book store) against the generic OBEX client with the phone book
# headers. The limit only ends a hang.
corvane_add_test(bta_pbs_two_stack_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pbs_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
