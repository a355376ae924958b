# The device manager's API and messages on the running stack (BtaFixture).
corvane_add_test(bta_dm_api_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_api_test.cpp
  LIBS corvane_layers corvane_hci_startup corvane_sim corvane_os
  LABELS tsan)

# Enable, disable, links, local requests, security and the power manager, on the running stack
# with recording fakes below the DM where a test needs them.
corvane_add_test(bta_dm_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dm_eir_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dm_enable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dm_link_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dm_pm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dm_search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dm_sec_test.cpp
  LIBS corvane_layers corvane_hci_startup corvane_sim corvane_os)

# Two stacks with their device managers, each in its own process (the stack node's dm role,
# dm_role.cpp), on hub time. The limit only ends a hang.
corvane_add_test(bta_dm_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)

# Three stacks with their device managers (the stack node's dm-search role, dm_search_role.cpp):
# search, discovery, cancel and close over the simulated air, on hub time.
corvane_add_test(bta_dm_search_stacks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_search_stacks_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)

# LE control, the chip vendor's extensions and stack switching, with recording fakes below the DM.
corvane_add_test(bta_dm_le_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dm_le_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dm_switch_test.cpp
  LIBS corvane_layers corvane_hci_startup corvane_sim corvane_os)
