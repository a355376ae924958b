# The check of names from peers and the joining of paths.
corvane_add_test(bta_fs_name_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fs_name_test.cpp
  LIBS corvane_bta_fs)
