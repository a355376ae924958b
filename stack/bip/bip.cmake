# Basic imaging: the imaging XML objects (builders and reader), and the tables every role shares.
corvane_add_library(bip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_xml.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_core.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bip_req.cpp
  LIBS corvane_obex corvane_xml corvane_gki corvane_base_trace)
