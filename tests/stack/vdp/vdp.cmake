corvane_add_test(vdp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdp_test.cpp
  LIBS corvane_vdp)
