# The video stream actions on the running stack (BtaFixture), with AVDTP, L2CAP and the VDP search
# played by the test.
corvane_add_test(bta_av_vact_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_vact_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)
