# The RAM trace recorder and the light stack's records, on a buffer of the test's own.
corvane_add_test(bttrc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bttrc_test.cpp
  LIBS corvane_bttrc)
