# The audio gateway (BTA id 5): API, state machine, service records and RFCOMM, the AT parser and
# the result encoder, the module-wide voice link, and the application's call-outs with their
# product defaults.
corvane_add_library(bta_ag
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_at.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_cmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_rfc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ag_sco.cpp
  LIBS corvane_bta_hs corvane_bta_dm corvane_bta_utils corvane_bta_sys corvane_rfcomm corvane_sdp
       corvane_btm_sco corvane_btm_sec corvane_btm_acl corvane_btm_devctl corvane_gki)
