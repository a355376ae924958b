# The AVRCP connection and message layer over AVCTP, its service records and search.
corvane_add_library(avrc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/avrc_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_msg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_sdp.cpp
  LIBS corvane_avrc_types corvane_avrc_codec corvane_avct corvane_sdp corvane_btu corvane_gki corvane_base_trace)
