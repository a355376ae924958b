# The imaging XML objects: exact texts, continuation across responses, xmllint, and our reader; the tables every role shares.
corvane_add_test(bip_xml_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_xml_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_core_test.cpp
  LIBS corvane_bip corvane_xml corvane_gki)

# The imaging requests on the wire: built, read back, and refused when a peer sends them wrongly.
corvane_add_test(bip_req_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_req_test.cpp
  LIBS corvane_bip corvane_obex corvane_layers)
