# The OBEX profiles' file-system contract: the call-ins, the call-out table with its failing
# defaults, the check of names from peers, and the phone book client record the client modules share.
corvane_add_library(bta_fs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_fs_ci.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_fs_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_fs_name.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_pce_sdp.cpp
  LIBS corvane_sdp corvane_goep corvane_bta_sys corvane_gki corvane_base_trace corvane_os)
