# The BTA GATT server with GATT in process, the test playing the controller and the peer's ATT
# requests; the test delivers module 30's messages to the system manager's dispatch itself.
corvane_add_test(bta_gatts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gatts_test.cpp
  LIBS corvane_bta_gatts corvane_layers)
