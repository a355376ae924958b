# The hands-free unit on the running stack (BtaFixture) against a scripted gateway below it: the
# set-up sequence and AT exchanges byte for byte, connections and their lifecycle, the voice link.
corvane_add_test(bta_hs_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hs_at_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hs_conn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hs_sco_test.cpp
  LIBS corvane_bta_hs corvane_layers corvane_hci_startup corvane_sim corvane_os)

# Two stacks on the simulated air: our hands-free unit (the stack node's hs role) against a
# scripted gateway (hs-gw, hs_role.cpp), on hub time. The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_hs)
endif()
corvane_add_test(bta_hs_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hs_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
