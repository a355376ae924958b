# The printing SOAP messages: what both sides write (xmllint and the namespaces), what both parsers
# read back, packet by packet, and what they refuse.
corvane_add_test(bpp_soap_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpp_soap_test.cpp
  LIBS corvane_bpp corvane_xml corvane_gki)
