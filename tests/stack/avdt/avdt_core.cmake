# The AVDTP core in one process on the security fixture, with the signalling message layer replaced
# by a recorder: the test plays the peer's L2CAP and its parsed messages.
corvane_add_test(avdt_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/avdt_core_fake_msg.cpp
  LIBS corvane_avdt corvane_layers)
# Two stacks over the simulated air, each in its own process (the stack node's AVDTP test
# application, avdt_role.cpp), on hub time.
corvane_add_test(avdt_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
# The AVDTP core with its real signalling message layer, against a peer scripted in bytes on the
# security fixture's L2CAP.
corvane_add_test(avdt_sig_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_sig_test.cpp
  LIBS corvane_avdt corvane_layers)
