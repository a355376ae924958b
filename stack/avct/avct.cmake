# AVCTP: the control and browsing channels of each peer, shared by its connections.
corvane_add_library(avct
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/avct_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avct_lcb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avct_lcb_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avct_bcb_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avct_l2c.cpp
  LIBS corvane_l2cap corvane_btm_sec corvane_gki corvane_base_trace)
