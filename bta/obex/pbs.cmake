# The phone book access server (BTA id 22): its API, state table, connection actions, get requests
# and the store call-out table.
corvane_add_library(bta_pbs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbs_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbs_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbs_get.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbs_main.cpp
  LIBS corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp corvane_btm_sec corvane_btm_acl
       corvane_l2cap corvane_xml corvane_bta_utils corvane_gki corvane_base_trace)
