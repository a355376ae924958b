# The audio gateway on the running stack (BtaFixture) against a scripted hands-free device below
# it: the set-up and AT exchanges byte for byte, results and call indicators, connections and their
# lifecycle, collisions, the voice link with its codec negotiation.
corvane_add_test(bta_ag_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ag_at_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ag_conn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ag_sco_test.cpp
  LIBS corvane_bta_ag corvane_layers corvane_hci_startup corvane_sim corvane_os)

# Two stacks on the simulated air: our audio gateway (the stack node's ag role, ag_role.cpp) against
# our hands-free unit (hs), on hub time. The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_ag corvane_app_profiles)
endif()
corvane_add_test(bta_ag_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ag_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)

# The gateway application and its call model (ag --app 1) against our hands-free unit working
# through a command list (hs --script), on hub time. The limit only ends a hang.
corvane_add_test(bta_ag_call_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ag_call_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
