# GOEP's records and security registration on the SDP fixture, and its call-in messages.
corvane_add_test(goep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/goep_test.cpp
  LIBS corvane_layers)

# The stack-level file transfer library on two stacks (hub time): the stack node's
# ftp-lib-client posting the client's messages against ftp-lib-server (ftp_lib_role.cpp).
corvane_add_test(ftp_lib_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftp_lib_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)

# The stack-level object push library on two stacks (hub time): opp-lib-client against
# opp-lib-server (opp_lib_role.cpp), the generic OBEX client as a raw peer of the server and the
# generic OBEX server as the client's peer.
corvane_add_test(opp_lib_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opp_lib_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
