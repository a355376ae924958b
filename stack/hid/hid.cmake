# The classic HID host: device table, both channels, transactions with segmentation, page retries
# and the HID SDP record reader; also the channel steps and the framing the HID device shares.
corvane_add_library(hidh
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hidh_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hidh_conn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_conn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_send.cpp
  LIBS corvane_l2cap corvane_sdp corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
# The classic HID device: its SDP record, both channels towards one host, repaging, transactions
# and power management.
corvane_add_library(hidd
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hidd_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hidd_conn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hidd_pm.cpp
  LIBS corvane_hidh corvane_btm_pm corvane_btm_inq corvane_btm_acl corvane_l2cap corvane_sdp corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
