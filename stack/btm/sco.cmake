# SCO and eSCO links over BR/EDR ACL links, and SCO data over HCI.
corvane_add_library(btm_sco
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_sco.cpp
  LIBS corvane_btm_devctl corvane_btm_acl corvane_btu corvane_gki corvane_base_trace)
