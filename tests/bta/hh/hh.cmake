# The BTA HID host's device blocks, boot reports and the device manager's queries.
corvane_add_test(bta_hh_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_hh_utils_test.cpp
  LIBS corvane_bta_hh corvane_layers)
