# SCO and eSCO links on the L2CAP fixture, the test playing the controller.
corvane_add_test(btm_sco_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sco_test.cpp
  LIBS corvane_layers)

# Two stacks calling each other over the simulated air, each in its own process (the stack node's
# SCO roles, sco_role.cpp), on hub time.
corvane_add_test(btm_sco_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sco_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
