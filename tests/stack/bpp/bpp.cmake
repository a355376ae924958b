# The printing SOAP messages: what both sides write (xmllint and the namespaces), what both parsers
# read back, packet by packet, and what they refuse.
corvane_add_test(bpp_soap_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpp_soap_test.cpp
  LIBS corvane_bpp corvane_xml corvane_gki)

# The printing roles on two stacks (hub time): the stack node's bpp-sender through the BPP_* API
# against bpp-printer (bpp_role.cpp).
corvane_add_test(bpp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
