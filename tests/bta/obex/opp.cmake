# The object push server and client on two stacks (hub time): the stack node's opp-server and
# opp-client roles (the applications on the file call-outs), the generic OBEX client as a raw peer,
# and the SDP client role. The limit only ends a hang.
corvane_add_test(bta_opp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
