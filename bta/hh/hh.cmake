# The BTA HID host (module 21): its API, state machine, classic actions over the HID host core and
# HID over GATT through the GATT client, the device blocks, the boot-report parser, the device
# manager's power-management queries and the product's call-outs.
corvane_add_library(bta_hh
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_hh_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hh_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hh_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hh_le.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hh_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hh_utils.cpp
  LIBS corvane_bta_sys corvane_bta_dm corvane_bta_gattc corvane_srvc corvane_btm_sec corvane_hidh corvane_sdp corvane_btm_acl corvane_gki corvane_base_trace)
