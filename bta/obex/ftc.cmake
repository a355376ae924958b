# The file transfer client (BTA id 9): its API, state table, connection actions and the transfers
# and phone-book pulls through the file-system call-outs.
corvane_add_library(bta_ftc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_ftc_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ftc_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ftc_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ftc_ops.cpp
  LIBS corvane_bta_fts corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp corvane_btm_sec
       corvane_gki corvane_base_trace)
