# The phone book client on two stacks (hub time): the stack node's pbc-client role (the client
# application on the file call-outs) against our phone book server (pbs-server). The limit only
# ends a hang.
if(TARGET stack_node)  # not in the fuzz build
  target_link_libraries(stack_node PRIVATE corvane_bta_pbc)
endif()
corvane_add_test(bta_pbc_two_stack_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pbc_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
