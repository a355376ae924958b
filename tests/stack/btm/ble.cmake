# The LE device manager on the BTU's dispatcher, the test playing the controller.
corvane_add_test(btm_ble_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_test.cpp
  LIBS corvane_btm_ble)
