# The data gateway (BTA id 4): serial-type servers and clients over RFCOMM, their SDP records and
# discovery, the data and control paths to the application, and the call-outs' product defaults.
corvane_add_library(bta_dg
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_dg_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dg_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dg_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dg_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dg_main.cpp
  LIBS corvane_bta_sys corvane_dun corvane_rfcomm corvane_sdp corvane_btm_sec corvane_btm_acl corvane_gki)
