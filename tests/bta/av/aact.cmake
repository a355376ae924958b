# The audio stream actions and the light-stack synchronisation on the running stack (BtaFixture),
# with AVDTP, L2CAP, the A2DP search and the light stack's IPC played by the test.
corvane_add_test(bta_av_aact_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_aact_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bta_av_lite_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)
