# The message access client on two stacks (hub time): the stack node's mce-client role (the module
# with file call-outs on a test folder) against our message access server (mse-server, an in-memory
# store). The limit only ends a hang.
if(TARGET stack_node)  # not in the fuzz build
  target_link_libraries(stack_node PRIVATE corvane_bta_mce)
endif()
corvane_add_test(bta_mce_two_stack_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mce_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
