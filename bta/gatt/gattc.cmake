# The BTA GATT client (module 29): its API and messages, the per-connection state machine, the
# actions, the server cache with discovery, the cache queries and the in-memory store behind the
# cache call-outs.
corvane_add_library(bta_gattc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_gattc_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gattc_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gattc_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gattc_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gattc_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gattc_utils.cpp
  LIBS corvane_bta_sys corvane_gatt corvane_l2cap corvane_sdp corvane_gki corvane_base_trace)
