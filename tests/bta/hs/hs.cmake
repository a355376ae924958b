# The hands-free unit on the running stack (BtaFixture) against a scripted gateway below it: the
# set-up sequence and AT exchanges byte for byte, connections and their lifecycle, the voice link.
corvane_add_test(bta_hs_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hs_at_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hs_conn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hs_sco_test.cpp
  LIBS corvane_bta_hs corvane_layers corvane_hci_startup corvane_sim corvane_os)
