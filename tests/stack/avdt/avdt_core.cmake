# The AVDTP core in one process on the security fixture, with the signalling message layer replaced
# by a recorder: the test plays the peer's L2CAP and its parsed messages.
corvane_add_test(avdt_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/avdt_core_fake_msg.cpp
  LIBS corvane_avdt corvane_layers)
