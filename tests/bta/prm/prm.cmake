# The patch-RAM engine against a recording command path, and the patch-RAM module downloading
# files into the simulated controller on the running stack (BtaFixture).
corvane_add_test(bta_prm_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prm_test.cpp
  LIBS corvane_bta_prm corvane_layers corvane_hci_startup corvane_sim corvane_os)
