# ACL links of the device manager, and the defaults for the device-manager parts they call.
corvane_add_library(btm_acl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/btm_acl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_acl_seams.cpp
  LIBS corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
