# LE vendor extensions of the controller: packet filters, RSSI monitoring, feature switches, burst
# data. It and the privacy layer call each other (static libraries, so the cycle links).
corvane_add_library(btm_ble_vendor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_ble_vendor.cpp
  LIBS corvane_btm_ble_privacy corvane_btm_ble corvane_btm_sec corvane_btm_devctl corvane_btm_acl corvane_btu corvane_gki
       corvane_base_trace)
