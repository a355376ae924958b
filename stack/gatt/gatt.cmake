# GATT: the ATT bearers and links, ATT PDUs and the client command queue, the server's attribute
# database, application registration and connections, the client procedures and their security, the
# server's request processing, the built-in GATT service.
corvane_add_library(gatt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/att_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_attr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_auth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_cl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gatt_sr.cpp
  LIBS corvane_btm_ble corvane_btm_ble_sec corvane_btm_inq corvane_btm_sec corvane_btm_acl corvane_l2cap corvane_sdp corvane_btu corvane_gki corvane_base_trace)
