# RFCOMM: frames and multiplexer commands, the multiplexer on L2CAP PSM 3, and the port layer's side
# of it.
corvane_add_library(rfcomm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/port_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/port_neg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/port_rfc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/port_utils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_frames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_l2cap_if.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_mx_cmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_mx_fsm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_port_fsm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_utils.cpp
  LIBS corvane_dun corvane_btm_sec corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
