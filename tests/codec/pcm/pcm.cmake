corvane_add_test(av_media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/av_media_test.cpp
  LIBS corvane_av_media)
