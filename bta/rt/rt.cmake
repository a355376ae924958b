# Audio routing (module 47) and the GPS stub (module 41), with their joining to the system manager.
corvane_add_library(bta_rt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_gps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_rt_main.cpp
  LIBS corvane_bta_sys corvane_btm_devctl corvane_btm_sync corvane_l2cap corvane_gki corvane_base_trace)
