# The file transfer client on two stacks (hub time): the stack node's ftc-client role (the BTA
# client on the file call-outs) against our file transfer server (fts-server) and the generic OBEX
# server. The limit only ends a hang.
if(TARGET stack_node)  # not in the fuzz build
  target_link_libraries(stack_node PRIVATE corvane_bta_ftc)
endif()
corvane_add_test(bta_ftc_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftc_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
