# PAN on three stacks over the simulated air (the stack node's PAN roles, pan_role.cpp), on hub
# time.
corvane_add_test(pan_multi_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pan_multi_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
# PAN on the BNEP fixture: the test plays the peers' L2CAP and BNEP.
corvane_add_test(pan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pan_test.cpp
  LIBS corvane_pan corvane_layers)
# The BTA PAN call-ins and actions on the running stack (BtaFixture).
corvane_add_test(bta_pan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_pan_test.cpp
  LIBS corvane_pan corvane_layers corvane_hci_startup corvane_sim corvane_os)
