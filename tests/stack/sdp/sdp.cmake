# SDP in one process on the L2CAP fixture: record building, the server and the client, the test
# playing the peer's L2CAP.
corvane_add_test(sdp_db_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdp_db_test.cpp
  LIBS corvane_layers)
corvane_add_test(sdp_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdp_server_test.cpp
  LIBS corvane_layers)
corvane_add_test(sdp_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdp_client_test.cpp
  LIBS corvane_layers)
# Two stacks over the simulated air, each in its own process (the stack node's SDP roles,
# sdp_role.cpp), on hub time.
corvane_add_test(sdp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
