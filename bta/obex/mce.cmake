# The message access client (BTA id 27): its API, dispatcher and session state table with the
# message operations, its notification server, and the message file call-out table.
corvane_add_library(bta_mce
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_mce_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mce_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mce_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mce_mn.cpp
  LIBS corvane_bta_mse corvane_bta_ma corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp
       corvane_btm_sec corvane_btm_acl corvane_l2cap corvane_gki corvane_base_trace)
