# The sink's actions on the running stack (BtaFixture) with the layers below scripted.
corvane_add_test(bta_avk_act_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_avk_act_test.cpp
  LIBS corvane_bta_av corvane_layers corvane_hci_startup corvane_sim corvane_os)
