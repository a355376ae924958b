# The BTA GATT server (module 30): its API and messages, the actions in the BTU task, and the
# application's in-memory stores of handle ranges and service-changed clients.
corvane_add_library(bta_gatts
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_gatts_act.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gatts_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_gatts_co.cpp
  LIBS corvane_bta_sys corvane_gatt corvane_gki corvane_base_trace)
