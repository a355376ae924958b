# The service engine with the Device Information and Battery services, a GATT application.
corvane_add_library(srvc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/srvc_eng.cpp
    ${CMAKE_CURRENT_LIST_DIR}/srvc_dis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/srvc_battery.cpp
  LIBS corvane_gatt corvane_btu corvane_gki corvane_base_trace)
