# The object push server (BTA id 7) and client (BTA id 6) on the file-system call-outs.
corvane_add_library(bta_opp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_opc_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_opc_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_opc_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ops_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ops_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ops_main.cpp
  LIBS corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp corvane_btm_sec corvane_btm_acl
       corvane_l2cap corvane_bta_utils corvane_gki corvane_base_trace)
