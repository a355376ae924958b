# The BTA system manager: registration, dispatch, the hardware state machine, the 50 ms timer
# list and the connection-event hub, with the calls it makes below (bta_lower).
corvane_add_library(bta_sys
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_lower.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_rt_sys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_sys_conn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_sys_hw_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_sys_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_sys_ptim.cpp
  LIBS corvane_btm_devctl corvane_btm_acl corvane_btm_sec corvane_sdp corvane_gki corvane_base_trace)
