# VDP support library: video codec elements, the vendor element and the H.263 payload header.
corvane_add_library(vdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdp_api.cpp)
# The VDP service record and search, and the layer's install function (SDP and the BTU).
corvane_add_library(vdp_sdp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdp_sdp.cpp
  LIBS corvane_vdp corvane_sdp corvane_btu corvane_base_trace)
