# The message access server on two stacks (hub time): the stack node's mse-server role (the module on
# an in-memory store) against its map-client role (a MAP client on the OBEX client API with a
# notification server on the OBEX server API). The limit only ends a hang.
if(TARGET stack_node)  # not in the fuzz build
  target_link_libraries(stack_node PRIVATE corvane_bta_mse)
endif()
corvane_add_test(bta_mse_two_stack_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mse_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
