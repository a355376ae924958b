# The system manager and the connection-event hub on the running stack (BtaFixture).
corvane_add_test(bta_sys_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sys_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hub_test.cpp
  LIBS corvane_layers corvane_hci_startup corvane_sim corvane_os
  LABELS tsan)
