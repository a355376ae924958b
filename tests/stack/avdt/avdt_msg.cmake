# The signalling message layer and the media transport over a stand-in AVDTP core
# (avdt_msg_fixture.h): exact bytes both ways, fragmentation, reassembly and routing.
corvane_add_test(avdt_msg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_msg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/avdt_msg_fixture.cpp
  LIBS corvane_avdt_msg)
corvane_add_test(avdt_media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_media_test.cpp ${CMAKE_CURRENT_LIST_DIR}/avdt_msg_fixture.cpp
  LIBS corvane_avdt_msg)
