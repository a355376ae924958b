# GATT with the test playing the controller and, through the scripted ATT peer, the remote device.
foreach(t att_pdu_test gap_ble_test gatt_bredr_test gatt_client_test gatt_db_test gatt_link_test gatt_security_test gatt_server_test gatt_srv_chg_test)
  corvane_add_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS corvane_layers)
endforeach()
if(TARGET gap_ble_test)
  target_sources(gap_ble_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gap_ble_dm_seam.cpp)
endif()
# Two stacks, each in its own process (the stack node's GATT roles, gatt_role.cpp), on hub time.
corvane_add_test(gatt_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gatt_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
