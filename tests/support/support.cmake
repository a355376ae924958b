# Support for multi-process stack tests and benchmarks: the hub link of a stack process and the
# harness that runs stack processes against one simulated air. Included by the folders that use it.
include_guard(GLOBAL)

corvane_add_library(test_hub_link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_link.cpp
  LIBS corvane_gki corvane_hci_startup corvane_os_driver corvane_os_clock)

corvane_add_library(test_stack_harness
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_harness.cpp
  LIBS corvane_sim corvane_os_spawn corvane_os corvane_os_driver)
