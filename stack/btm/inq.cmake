# Inquiry, the inquiry database, EIR data, remote names and the scan modes.
corvane_add_library(btm_inq
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_inq.cpp
  LIBS corvane_btm_sec corvane_btm_devctl corvane_btm_acl corvane_btu corvane_gki corvane_base_trace)
