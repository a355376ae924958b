# PAN: the PANU, GN and NAP roles over BNEP, their SDP records and security, and forwarding; and
# the BTA PAN call-ins and actions that sit with it.
corvane_add_library(pan
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_pan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pan_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pan_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pan_utils.cpp
  LIBS corvane_bnep corvane_sdp corvane_btm_sec corvane_btm_inq corvane_btu corvane_gki corvane_base_trace)
