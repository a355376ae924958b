# The BTA HID host's device blocks, boot reports and the device manager's queries.
corvane_add_test(bta_hh_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_hh_utils_test.cpp
  LIBS corvane_bta_hh corvane_layers)

# The module on the running stack (BtaFixture) against a scripted HID host core and SDP below it,
# and a scripted GATT client for HID over GATT.
corvane_add_test(bta_hh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_hh_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bta_hh_le_test.cpp
  LIBS corvane_bta_hh corvane_layers corvane_hci_startup corvane_sim corvane_os)

# Two stacks on the simulated air (the stack node's hh role on A, hidd on B). The limit only ends
# a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_hh)
endif()
corvane_add_test(bta_hh_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hh_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)

# The host's failure rows over two stacks: lost links and their pages, channels out of order, a
# busy record search, refused device types and a full device table.
corvane_add_test(bta_hh_two_stack_host_rows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hh_two_stack_host_rows_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
