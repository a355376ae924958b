# VDP support library: video codec elements, the vendor element and the H.263 payload header.
corvane_add_library(vdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdp_api.cpp)
