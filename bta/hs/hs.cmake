# The hands-free unit (BTA id 25): API, state machine, service records and RFCOMM, the AT layer,
# the voice link, and the application's call-outs with their product defaults.
corvane_add_library(bta_hs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_at.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_rfc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_hs_sco.cpp
  LIBS corvane_bta_dm corvane_bta_utils corvane_bta_sys corvane_rfcomm corvane_sdp corvane_btm_sco
       corvane_btm_sec corvane_btm_acl corvane_btm_devctl corvane_gki)
