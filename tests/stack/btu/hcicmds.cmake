corvane_add_test(hcicmds_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcicmds_test.cpp
  LIBS corvane_btu)
