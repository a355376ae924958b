corvane_add_test(a2d_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/a2d_sbc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/a2d_codec_info_test.cpp
  LIBS corvane_a2dp)
