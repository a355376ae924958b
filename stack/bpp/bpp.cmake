# Basic printing: the SOAP messages (builder and both parsers), the API and control blocks
# (bpp_main), the client channel (bpp_clt) and the server channel (bpp_srv) of both roles.
corvane_add_library(bpp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpp_soap.cpp ${CMAKE_CURRENT_LIST_DIR}/bpp_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bpp_clt.cpp ${CMAKE_CURRENT_LIST_DIR}/bpp_srv.cpp
  LIBS corvane_goep corvane_obex corvane_sdp corvane_btm_sec corvane_btm_acl corvane_btu corvane_xml corvane_gki
       corvane_base_trace)
