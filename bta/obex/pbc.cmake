# The phone book access client (BTA id 23): its API, state table and actions on the file-system
# call-outs.
corvane_add_library(bta_pbc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbc_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbc_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_pbc_main.cpp
  LIBS corvane_bta_fs corvane_bta_sys corvane_obex corvane_goep corvane_sdp corvane_btm_sec
       corvane_gki corvane_base_trace)
