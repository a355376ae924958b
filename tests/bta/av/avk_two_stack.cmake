# Our AV sink against our AV source on two stacks over the simulated air (the stack node's avk
# roles, avk_role.cpp), on hub time. The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_av)
endif()
corvane_add_test(bta_avk_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avk_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
