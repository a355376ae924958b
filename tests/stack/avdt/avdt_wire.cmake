corvane_add_test(avdt_wire_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_wire_test.cpp
  LIBS corvane_avdt_wire)
