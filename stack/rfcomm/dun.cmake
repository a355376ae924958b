# The DUN library: serial-type service records, security and ports over RFCOMM, and finding them.
corvane_add_library(dun
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dun_api.cpp
  LIBS corvane_rfcomm corvane_sdp corvane_btm_sec corvane_base_trace)
