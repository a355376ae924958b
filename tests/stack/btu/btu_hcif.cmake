corvane_add_test(btu_hcif_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btu_hcif_test.cpp
  LIBS corvane_btu)
