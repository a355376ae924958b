# The XML parser core of the OBEX objects and the folder- and vCard-listing objects.
corvane_add_library(xml
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/xml_parse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_listing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_buf.cpp
  LIBS corvane_gki corvane_base_trace)
