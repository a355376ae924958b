# The BTA HID host's device blocks, boot reports and the device manager's queries.
corvane_add_test(bta_hh_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_hh_utils_test.cpp
  LIBS corvane_bta_hh corvane_layers)

# The module on the running stack (BtaFixture) against a scripted HID host core and SDP below it.
corvane_add_test(bta_hh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_hh_test.cpp
  LIBS corvane_bta_hh corvane_layers corvane_hci_startup corvane_sim corvane_os)
