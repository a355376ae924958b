# A2DP support library: codec information elements, the SBC payload header, the SBC configuration
# helpers and the frame check.
corvane_add_library(a2dp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/a2d_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/a2d_codec_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/a2d_cfg_helpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/a2d_sbc_check.cpp
  LIBS corvane_base_trace)
# The A2DP service record and search, and the layer's install function (SDP and the BTU).
corvane_add_library(a2dp_sdp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/a2d_sdp.cpp
  LIBS corvane_a2dp corvane_sdp corvane_btu corvane_base_trace)
