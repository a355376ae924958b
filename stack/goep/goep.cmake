# GOEP: the shared services of the OBEX profiles (service records, security registration, the
# call-in messages to the BTU task, status names, the one check of peer names), the layer's install
# function, and the stack-level file transfer and object push libraries (ftp_*, opp_*) with the
# parts their clients share (goep_clnt).
corvane_add_library(goep
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/goep_api.cpp ${CMAKE_CURRENT_LIST_DIR}/goep_name.cpp ${CMAKE_CURRENT_LIST_DIR}/goep_clnt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ftp_main.cpp ${CMAKE_CURRENT_LIST_DIR}/ftp_clnt.cpp ${CMAKE_CURRENT_LIST_DIR}/ftp_srvr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opp_main.cpp ${CMAKE_CURRENT_LIST_DIR}/opp_clnt.cpp ${CMAKE_CURRENT_LIST_DIR}/opp_srvr.cpp
  LIBS corvane_obex corvane_btm_acl corvane_gap corvane_os corvane_sdp corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
