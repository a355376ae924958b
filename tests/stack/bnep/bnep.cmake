# BNEP in one process on the L2CAP fixture with the security manager: the test plays the peer's
# L2CAP on PSM 15.
corvane_add_test(bnep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bnep_test.cpp
  LIBS corvane_bnep corvane_layers)
