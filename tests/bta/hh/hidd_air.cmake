# Our HID device on B towards one or two hosts (the stack node's hidd role on B, hh on A and C) on
# the simulated air: what the device answers and whom it keeps. The limit only ends a hang.
corvane_add_test(bta_hh_hidd_air_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidd_air_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
