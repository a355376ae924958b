# The AVRCP connection and message layer over AVCTP in one process, the peer played at L2CAP
# level on the security fixture.
corvane_add_test(avrc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avrc_test.cpp
  LIBS corvane_avrc corvane_layers)
# A controller and a target on two stacks over the simulated air, each in its own process (the
# stack node's AVRCP roles, avrc_role.cpp), on hub time.
corvane_add_test(avrc_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avrc_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
