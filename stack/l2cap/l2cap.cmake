# L2CAP (BR/EDR): data model and API, links, channel state machine, signalling, transmit scheduling.
corvane_add_library(l2cap
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/l2c_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_ble.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_csm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_fcr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_utils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_multiav.cpp
    ${CMAKE_CURRENT_LIST_DIR}/l2c_ucd.cpp
  LIBS corvane_btm_acl corvane_btm_sync corvane_btu corvane_gki corvane_base_trace)
