# The AV source's core (dispatch, machines, registration, links, roles, SCO) on the running stack
# (BtaFixture) against scripted layers below it.
corvane_add_test(bta_av_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_av_core_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)
