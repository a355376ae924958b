# The AV call-out application: its SBC source (packets, frames, time stamps) on its own, and the
# call-outs and call-ins on the running stack.
corvane_add_test(bta_av_co_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_co_test.cpp
  LIBS corvane_bta_av corvane_sbc corvane_layers corvane_hci_startup corvane_sim corvane_os)
