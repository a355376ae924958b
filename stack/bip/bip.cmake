# Basic imaging: the imaging XML objects (builders and reader), the tables every role shares, the
# requests on the wire, and the four roles with their API (bip_main, bip_cl, bip_sr).
corvane_add_library(bip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_xml.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_core.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bip_req.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bip_cl.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_sr.cpp
  LIBS corvane_goep corvane_obex corvane_sdp corvane_btm_sec corvane_btm_acl corvane_gap corvane_btu corvane_xml
       corvane_gki corvane_base_trace)
