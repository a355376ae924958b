corvane_add_test(rfc_frames_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_frames_test.cpp
  LIBS corvane_rfcomm)
corvane_add_test(rfc_mx_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_mx_test.cpp
  LIBS corvane_rfcomm corvane_layers)
corvane_add_test(rfc_port_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_port_test.cpp
  LIBS corvane_rfcomm corvane_layers)
# Two stacks over the simulated air, each in its own process (the stack node's RFCOMM roles,
# rfcomm_role.cpp), on hub time.
corvane_add_test(rfc_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
corvane_add_test(dun_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dun_test.cpp
  LIBS corvane_dun corvane_layers)
# The SPP library on stacks over the simulated air (the stack node's SPP roles, spp_role.cpp), on
# hub time.
corvane_add_test(spp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
# The SPP client on the running stack (BtaFixture): more inquiry results than its list holds.
corvane_add_test(spp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spp_test.cpp
  LIBS corvane_layers corvane_hci_startup corvane_sim corvane_os)
