# The SPP library: named serial ports over RFCOMM, with their SDP record, security and scan modes,
# and clients that find the service by inquiry and SDP.
corvane_add_library(spp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spp_api.cpp
  LIBS corvane_rfcomm corvane_sdp corvane_gap corvane_btm_inq corvane_btm_acl corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
