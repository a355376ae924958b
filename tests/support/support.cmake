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
  LIBS corvane_gki corvane_hci_startup corvane_sim corvane_os_driver corvane_os_clock)

corvane_add_library(test_stack_harness
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_harness.cpp
  LIBS corvane_test_support corvane_sim corvane_os_spawn corvane_os corvane_os_driver)

# The node library and the one node executable: every file named *_role.cpp under tests/ is a role
# script built into it (tests/support/node/node.h).
corvane_add_library(test_node
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/node/node.cpp ${CMAKE_CURRENT_LIST_DIR}/node/mm_light_stack.cpp
  LIBS corvane_test_hub_link corvane_uipc corvane_hci_startup corvane_layers corvane_base_trace corvane_os_driver corvane_sim
    corvane_btm_devctl_host)
file(GLOB_RECURSE corvane_node_roles CONFIGURE_DEPENDS ${CORVANE_ROOT}/tests/*_role.cpp)
add_executable(stack_node ${CMAKE_CURRENT_LIST_DIR}/node/node_main.cpp ${corvane_node_roles})
target_link_libraries(stack_node PRIVATE corvane_test_node corvane_bta_gattc)
add_dependencies(corvane_tests stack_node)

# The harness's own report of nodes that never got going (stack_node is built beside it).
corvane_add_test(stack_harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_harness_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os)
if(TARGET stack_harness_test)
  add_dependencies(stack_harness_test stack_node)
endif()
