# GAP: the device manager's calls with GAP codes, inquiry and name bookkeeping, the class-of-device
# editor, and the connection service on L2CAP.
corvane_add_library(gap
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gap_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gap_conn.cpp
  LIBS corvane_btm_inq corvane_btm_sec corvane_btm_devctl corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
# The GAP service over LE and the reads of peers' GAP characteristics, a GATT application.
corvane_add_library(gap_ble
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gap_ble.cpp
  LIBS corvane_gap corvane_gatt corvane_btm_sec corvane_btm_devctl corvane_btu corvane_gki corvane_base_trace)
