corvane_add_test(devctl_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/devctl_coex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devctl_identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devctl_reset_test.cpp
  LIBS corvane_layers corvane_sim corvane_os)

# The running stack on the simulated controller, and the command-line options through the host.
corvane_add_test(devctl_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devctl_host_test.cpp
  LIBS corvane_layers corvane_host_seams corvane_hci_startup corvane_sim)

# Device control with the ACL link layer, L2CAP and the transport's fragmentation.
corvane_add_test(devctl_wiring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devctl_wiring_test.cpp
  LIBS corvane_layers corvane_hci_transport corvane_sim corvane_os)

# Light-stack synchronisation against the simulated controller's light stack.
corvane_add_test(btm_sync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  LIBS corvane_layers corvane_sim corvane_os)
