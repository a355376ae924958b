# The imaging client's users, result merging and image format check in one stack (BtaFixture, the
# initiator's events fed in where no wire is needed).
corvane_add_test(bta_bic_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bic_test.cpp
  LIBS corvane_bta_bic corvane_layers corvane_hci_startup corvane_sim corvane_os)

# The imaging client on two stacks (hub time): the stack node's bic-initiator (three users of the
# module) against the stack-level bip-responder. The limit only ends a hang.
if(TARGET stack_node)  # not in the fuzz build
  target_link_libraries(stack_node PRIVATE corvane_bta_bic)
endif()
corvane_add_test(bta_bic_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bic_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
