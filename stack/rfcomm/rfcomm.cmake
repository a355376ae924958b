# RFCOMM: frames and multiplexer commands, the multiplexer on L2CAP PSM 3.
corvane_add_library(rfcomm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rfc_frames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rfc_mx_cmd.cpp
  LIBS corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
