corvane_add_test(bta_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_utils_test.cpp
  LIBS corvane_bta_utils)
