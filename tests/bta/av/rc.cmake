# The remote-control channel on the running stack (BtaFixture) with AVRCP scripted below it.
corvane_add_test(bta_av_rc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_rc_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)
