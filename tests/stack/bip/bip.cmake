# The imaging XML objects: exact texts, continuation across responses, xmllint, and our reader; the tables every role shares.
corvane_add_test(bip_xml_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_xml_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_core_test.cpp
  LIBS corvane_bip corvane_xml corvane_gki)

# The imaging requests on the wire: built, read back, and refused when a peer sends them wrongly;
# the API's checks before posting and the responder's check of its offer.
corvane_add_test(bip_req_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_req_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bip_api_test.cpp
  LIBS corvane_bip corvane_obex corvane_layers)

# The imaging roles on two stacks (hub time): the stack node's bip-initiator through the BIP_* API
# against bip-responder (bip_role.cpp).
corvane_add_test(bip_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bip_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
