# AVCTP in one process on the security fixture: the test plays the peer's L2CAP on the control
# and browsing PSMs.
corvane_add_test(avct_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avct_test.cpp
  LIBS corvane_avct corvane_layers)
