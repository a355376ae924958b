# LE privacy: our resolvable private address, resolution of peers' private addresses, LE connection
# completion under the right record, and the controller's resolving list.
corvane_add_library(btm_ble_privacy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_ble_privacy.cpp ${CMAKE_CURRENT_LIST_DIR}/btm_ble_rl.cpp
  LIBS corvane_btm_ble_vendor corvane_btm_ble corvane_btm_ble_sec corvane_smp_crypto corvane_btm_sec corvane_btm_devctl
       corvane_btm_acl corvane_btu corvane_gki corvane_base_trace)
