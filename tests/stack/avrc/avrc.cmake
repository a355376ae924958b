# The AVRCP connection and message layer over AVCTP in one process, the peer played at L2CAP
# level on the security fixture.
corvane_add_test(avrc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avrc_test.cpp
  LIBS corvane_avrc corvane_layers)
