corvane_add_test(btu_task_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btu_task_test.cpp
  LIBS corvane_btu)
