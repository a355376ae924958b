# GOEP: the shared services of the OBEX profiles (service records, security registration, the
# call-in messages to the BTU task, status names) and the layer's install function.
corvane_add_library(goep
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/goep_api.cpp
  LIBS corvane_sdp corvane_btm_sec corvane_btu corvane_gki corvane_base_trace)
