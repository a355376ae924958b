# The BR/EDR security manager: device records, settings and service records, access checks,
# pairing and the link security events.
corvane_add_library(btm_sec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/btm_sec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_sec_dev.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_sec_evt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_sec_pair.cpp
  LIBS corvane_btm_devctl corvane_btm_acl corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
