# GOEP's records and security registration on the SDP fixture, and its call-in messages.
corvane_add_test(goep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/goep_test.cpp
  LIBS corvane_layers)
