# The audio gateway on the running stack (BtaFixture) against a scripted hands-free device below
# it: the set-up and AT exchanges byte for byte, results and call indicators, connections and their
# lifecycle, collisions, the voice link with its codec negotiation.
corvane_add_test(bta_ag_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ag_at_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ag_conn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ag_sco_test.cpp
  LIBS corvane_bta_ag corvane_layers corvane_hci_startup corvane_sim corvane_os)
