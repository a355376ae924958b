# The stand-in AVDTP core (avdt_msg_fixture.h) both tests below drive the message layer through:
# objects, so that its definitions replace the library's, compiled once for both.
if(BUILD_TESTING AND NOT CORVANE_FUZZ)
  add_library(corvane_test_avdt_msg_fixture OBJECT ${CMAKE_CURRENT_LIST_DIR}/avdt_msg_fixture.cpp)
  target_link_libraries(corvane_test_avdt_msg_fixture PUBLIC corvane_avdt_msg corvane_test_support)
  target_include_directories(corvane_test_avdt_msg_fixture PUBLIC ${CORVANE_ROOT}/tests)
endif()
# The signalling message layer and the media transport over the stand-in core: exact bytes both
# ways, fragmentation, reassembly and routing.
corvane_add_test(avdt_msg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_msg_test.cpp
  LIBS corvane_test_avdt_msg_fixture corvane_avdt_msg)
corvane_add_test(avdt_media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_media_test.cpp
  LIBS corvane_test_avdt_msg_fixture corvane_avdt_msg)
