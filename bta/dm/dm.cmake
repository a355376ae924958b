# The device manager: its API and messages, its two message handlers, enable and disable, local
# device control, the connected-device list, security and the power manager, and the BTA layer's
# install.
corvane_add_library(bta_dm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_lower.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_pm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_sec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_install.cpp
  LIBS corvane_bta_sys corvane_btm_pm corvane_btm_inq corvane_btm_ble_sec corvane_btm_devctl corvane_btm_acl
       corvane_btm_sec corvane_sdp corvane_btu)
