# OBEX: the client and server engines and APIs, packets and headers, control blocks and handles, the RFCOMM and L2CAP ERTM transports.
corvane_add_library(obex
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/obx_auth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_capi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_csm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_hdrs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_l2c.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_md5.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_rfc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_sapi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_sess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_ssm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obx_utils.cpp
  LIBS corvane_os_random corvane_rfcomm corvane_btm_sec corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
