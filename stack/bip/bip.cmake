# Basic imaging: the imaging XML objects (builders and reader).
corvane_add_library(bip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_xml.cpp
  LIBS corvane_xml corvane_gki corvane_base_trace)
