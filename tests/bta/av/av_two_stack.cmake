# Two stacks on the simulated air (the stack node's av-source role on A, the AVDTP test sink on B).
# The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_av)
endif()
corvane_add_test(bta_av_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/av_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
# Three stacks: the source with two sinks (Multi-AV).
corvane_add_test(bta_av_three_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/av_three_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
