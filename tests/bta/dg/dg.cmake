# Two stacks on the simulated air (the stack node's dg role on both): a server on B and a client on
# A, discovery by service name, data both ways on every data path, flow control, control signals,
# close and reopen. The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_dg)
endif()
corvane_add_test(bta_dg_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dg_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)

# The gateway on the running stack (BtaFixture) against scripted RFCOMM and SDP below it.
corvane_add_test(bta_dg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dg_test.cpp
  LIBS corvane_bta_dg corvane_layers corvane_hci_startup corvane_sim corvane_os)
