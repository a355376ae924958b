# The remote-control channel on the running stack (BtaFixture) with AVRCP scripted below it.
corvane_add_test(bta_av_rc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_rc_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)

# Our target against a plain AVRCP controller on two stacks over the simulated air (the stack
# node's av-rc roles, av_rc_role.cpp), on hub time. The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_av)
endif()
corvane_add_test(bta_av_rc_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_rc_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
