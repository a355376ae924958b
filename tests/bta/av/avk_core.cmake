# The AV sink's core (API messages, dispatch, both machines, AVDTP event translation, the timer) on
# the running stack, with recording action tables and a recorder standing in for module 18.
corvane_add_test(bta_avk_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_avk_core_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)
