# The service engine's Device Information on B (the stack node's hogp-server role) as A's HID host
# over LE reads it, on the simulated air. The limit only ends a hang.
corvane_add_test(bta_hh_engine_air_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_air_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
