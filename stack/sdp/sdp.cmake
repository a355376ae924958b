# SDP: the local database and record builders, the connections and server on PSM 1, the client and
# its discovery database.
corvane_add_library(sdp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sdp_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdp_disc_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdp_discovery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdp_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdp_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdp_utils.cpp
  LIBS corvane_l2cap corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
