# The device manager: its API and messages, its two message handlers, enable and disable, local
# device control, the connected-device list with roles, link policy, encryption and coexistence,
# security, the power manager, search and service discovery, the extended inquiry response, and
# the BTA layer's install.
corvane_add_library(bta_dm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_disc_lower.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_eir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_le.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_lower.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_pm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_search.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_sec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_switch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_install.cpp
  LIBS corvane_bta_sys corvane_gatt corvane_btm_pm corvane_btm_inq corvane_btm_ble_sec corvane_btm_devctl corvane_btm_acl
       corvane_btm_sec corvane_sdp corvane_btu corvane_l2cap corvane_bta_gattc corvane_btm_ble corvane_btm_ble_vendor
       corvane_btm_ble_privacy corvane_btm_sco corvane_btm_sync corvane_bta_rt corvane_gap_ble)
