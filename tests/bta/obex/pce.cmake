# The phone book client record the file transfer client and the phone book client share, on the
# running stack.
corvane_add_test(bta_pce_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pce_record_test.cpp
  LIBS corvane_bta_ftc corvane_bta_pbc corvane_layers corvane_hci_startup corvane_sim corvane_os)
