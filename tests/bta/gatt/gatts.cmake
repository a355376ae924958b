# The BTA GATT server with GATT in process, the test playing the controller and the peer's ATT
# requests; the test delivers module 30's messages to the system manager's dispatch itself.
corvane_add_test(bta_gatts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gatts_test.cpp
  LIBS corvane_bta_gatts corvane_layers)

# Two stacks, each in its own process (the stack node's BTA GATT server roles, gatts_role.cpp), on
# hub time: B's BTA GATT server against A's BTA GATT client. The limit only ends a hang.
if(TARGET stack_node AND TARGET corvane_bta_gatts)
  target_link_libraries(stack_node PRIVATE corvane_bta_gatts)
endif()
corvane_add_test(bta_gatts_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gatts_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
