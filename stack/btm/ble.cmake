# The LE device manager: scanning and reports, advertising and the LE modes, background
# connections and the white list.
corvane_add_library(btm_ble
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_ble.cpp ${CMAKE_CURRENT_LIST_DIR}/btm_ble_adv.cpp
          ${CMAKE_CURRENT_LIST_DIR}/btm_ble_bg.cpp ${CMAKE_CURRENT_LIST_DIR}/btm_ble_l2c.cpp
          ${CMAKE_CURRENT_LIST_DIR}/btm_ble_host.cpp
  LIBS corvane_btm_inq corvane_l2cap corvane_btm_sec corvane_btm_devctl corvane_btm_acl corvane_btu corvane_gki corvane_base_trace)
