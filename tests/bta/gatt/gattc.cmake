# The BTA GATT client with GATT in process, the test playing the controller and the scripted ATT
# peer the remote server; the system manager runs in a GKI task of its own.
corvane_add_test(bta_gattc_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gattc_discovery_test.cpp
  LIBS corvane_bta_gattc corvane_layers)
