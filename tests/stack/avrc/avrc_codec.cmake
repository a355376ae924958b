# The AVRCP metadata and browsing codec as plain calls over byte buffers.
corvane_add_test(avrc_codec_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/avrc_cmd_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_rsp_codec_test.cpp
  LIBS corvane_avrc_codec)
