# AVDTP's core: the API and control blocks, the channel and stream state machines and the
# adaptation layer on L2CAP. The signalling messages and the media transport come from
# corvane_avdt_msg, which a user links beside it.
corvane_add_library(avdt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/avdt_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_ccb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_ccb_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_scb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_scb_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_ad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_install.cpp
  LIBS corvane_bttrc corvane_l2cap corvane_btm_sec corvane_btm_sync corvane_btu corvane_gki corvane_base_trace)
