# Two stacks over the simulated air, each in its own process, on hub time: the node program that
# runs one stack, and the test that runs two of them.
if(BUILD_TESTING AND NOT CORVANE_FUZZ)

  add_executable(l2cap_two_stack_node ${CMAKE_CURRENT_LIST_DIR}/two_stack_node.cpp)
  target_include_directories(l2cap_two_stack_node PRIVATE ${CORVANE_ROOT})
  target_link_libraries(l2cap_two_stack_node PRIVATE
    corvane_test_hub_link corvane_hci_startup corvane_layers corvane_host_trace)
  add_dependencies(corvane_tests l2cap_two_stack_node)

  corvane_add_test(l2cap_two_stack_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/two_stack_test.cpp
    LIBS corvane_test_stack_harness corvane_sim corvane_os)
  add_dependencies(l2cap_two_stack_test l2cap_two_stack_node)
endif()
