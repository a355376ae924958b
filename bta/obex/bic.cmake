# The imaging client (BTA id 12) with its secondary service, over the imaging roles and the
# file-system call-outs.
corvane_add_library(bta_bic
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_bic_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_bic_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_bic_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_bis.cpp
  LIBS corvane_bta_fs corvane_bta_sys corvane_bip corvane_goep corvane_btm_sec corvane_btm_acl corvane_gki
       corvane_base_trace)
