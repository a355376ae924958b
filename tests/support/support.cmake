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
target_link_libraries(stack_node PRIVATE corvane_test_node corvane_bta_gattc corvane_app_dm corvane_app_gatt
  corvane_app_disc corvane_app_gattc_profile corvane_app_gatt_script)
corvane_use_std_pch(stack_node)
corvane_test_code_optimisation(stack_node)
corvane_install_trace_defs(stack_node)
add_dependencies(corvane_tests stack_node)

# The harness's own report of nodes that never got going (stack_node is built beside it).
corvane_add_test(stack_harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_harness_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os)
if(TARGET stack_harness_test)
  add_dependencies(stack_harness_test stack_node)
endif()

corvane_add_test(hub_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_link_test.cpp
  LIBS corvane_test_hub_link corvane_gki
  LABELS tsan)

# The test main's choice of cases, on a probe of two files (test_main/).
corvane_add_test(test_main_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_test.cpp
  NATIVE_ONLY)
if(TARGET test_main_test)
  target_compile_definitions(test_main_test PRIVATE
    CORVANE_PROBE="$<TARGET_FILE:test_main_probe>"
    CORVANE_PROBE_WITHOUT_B="$<TARGET_FILE:test_main_probe_without_b>")
  add_dependencies(test_main_test test_main_probe test_main_probe_without_b)
endif()
if(BUILD_TESTING AND NOT CORVANE_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  add_library(corvane_test_main_probe_cases OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/test_main/probe_a.cpp ${CMAKE_CURRENT_LIST_DIR}/test_main/probe_b.cpp)
  target_link_libraries(corvane_test_main_probe_cases PUBLIC GTest::gtest)
  add_executable(test_main_probe ${CMAKE_CURRENT_LIST_DIR}/test_main/probe_sources.cpp)
  add_executable(test_main_probe_without_b ${CMAKE_CURRENT_LIST_DIR}/test_main/probe_sources_without_b.cpp)
  foreach(probe test_main_probe test_main_probe_without_b)
    target_link_libraries(${probe} PRIVATE corvane_test_main_probe_cases corvane_test_main)
  endforeach()
endif()

# Questions to one tshark run over a capture, against tshark's own answers.
corvane_add_test(analysers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysers_test.cpp
  LIBS corvane_sim
  NATIVE_ONLY)

# The tests' scratch folders.
corvane_add_test(test_support_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS corvane_test_support)
