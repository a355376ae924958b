# LE security: LE keys in the device records, SMP's callback, LE encryption, signing and the local
# key hierarchy. It and SMP call each other (static libraries, so the cycle links).
corvane_add_library(btm_ble_sec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_ble_sec.cpp ${CMAKE_CURRENT_LIST_DIR}/btm_ble_conn_addr.cpp
  LIBS corvane_smp corvane_smp_crypto corvane_btm_sec corvane_btm_acl corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
