# The Security Manager Protocol on LE fixed channel 6: the state machine, the pairing procedures
# and key distribution. BTM's LE security is its only user and the keeper of its results.
corvane_add_library(smp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/smp_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_keys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_utils.cpp
  LIBS corvane_smp_crypto corvane_btm_ble_sec corvane_btm_devctl corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
