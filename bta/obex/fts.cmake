# The file transfer server (BTA id 8): its API, state table, connection actions and the object
# operations on the root folder through the file-system call-outs.
corvane_add_library(bta_fts
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_fts_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_fts_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_fts_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_fts_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_fts_ops.cpp
  LIBS corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp corvane_btm_sec corvane_btm_acl
       corvane_l2cap corvane_xml corvane_bta_utils corvane_gki corvane_base_trace)
