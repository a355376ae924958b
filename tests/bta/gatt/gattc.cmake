# The BTA GATT client with GATT in process, the test playing the controller and the scripted ATT
# peer the remote server; the system manager runs in a GKI task of its own.
corvane_add_test(bta_gattc_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gattc_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gattc_conn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gattc_discovery_test.cpp
  LIBS corvane_bta_gattc corvane_layers)

# Two stacks, each in its own process (the stack node's BTA GATT client roles, gattc_role.cpp), on
# hub time. The limit only ends a hang.
corvane_add_test(bta_gattc_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gattc_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
