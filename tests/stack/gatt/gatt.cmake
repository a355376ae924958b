# GATT with the test playing the controller and, through the scripted ATT peer, the remote device.
foreach(t att_pdu_test gatt_client_test gatt_db_test gatt_link_test)
  corvane_add_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS corvane_layers)
endforeach()
