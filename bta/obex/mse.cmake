# The message access server (BTA id 26): its API, dispatcher and instance life cycle, the session
# state table with the listing, message and status operations, the notification clients, the MAS
# and MNS records, and the message store call-out table.
corvane_add_library(bta_mse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_mse_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mse_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mse_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mse_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_mse_mn.cpp
  LIBS corvane_bta_ma corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp corvane_btm_sec
       corvane_btm_acl corvane_l2cap corvane_bta_utils corvane_gki corvane_base_trace)
