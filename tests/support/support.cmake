# The test-support libraries, included once by tests/CMakeLists.txt before the test folders:
#   corvane_test_support     byte builders and readers, the btsnoop reader and capture checks,
#                            scratch files, "key=value" results (every test links it);
#   corvane_test_hub_link    the hub link of a stack process (node programs);
#   corvane_test_stack_harness  runs stack processes against one simulated air.
include_guard(GLOBAL)

corvane_add_library(test_support
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/analysers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/results.cpp
  LIBS corvane_os GTest::gtest)

corvane_add_library(test_hub_link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_link.cpp
  LIBS corvane_gki corvane_hci_startup corvane_os_driver corvane_os_clock)

corvane_add_library(test_stack_harness
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_harness.cpp
  LIBS corvane_test_support corvane_sim corvane_os_spawn corvane_os corvane_os_driver)
