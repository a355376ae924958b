# BNEP: Ethernet frames over L2CAP PSM 15, with the setup handshake, control messages and filters.
corvane_add_library(bnep
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bnep_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bnep_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bnep_utils.cpp
  LIBS corvane_l2cap corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
