# The LE device manager on the BTU's dispatcher, the test playing the controller.
corvane_add_test(btm_ble_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_test.cpp
  LIBS corvane_btm_ble)

# Two stacks, each in its own process (the stack node's LE roles, ble_role.cpp), on hub time.
corvane_add_test(btm_ble_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still

# Background connection, link loss and connection parameter changes between two stacks
# (ble_link_role.cpp), on hub time.
corvane_add_test(btm_ble_link_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_link_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  LABELS tsan
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still

# LE privacy and the resolving list, every layer in, on the simulated controller.
corvane_add_test(btm_ble_privacy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_privacy_test.cpp
  LIBS corvane_layers corvane_sim corvane_os)

# LE vendor extensions (packet filters, RSSI monitoring, feature switches, burst data), every layer
# in, on the simulated controller.
corvane_add_test(btm_ble_vendor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_vendor_test.cpp
  LIBS corvane_layers corvane_sim corvane_os)
if(NOT CMAKE_CROSSCOMPILING AND NOT CORVANE_FUZZ AND TARGET btm_ble_privacy_test)
  # The address hash checked against OpenSSL's AES as well (native builds only).
  find_package(OpenSSL COMPONENTS Crypto)
  if(OpenSSL_FOUND)
    target_link_libraries(btm_ble_privacy_test PRIVATE OpenSSL::Crypto)
    target_compile_definitions(btm_ble_privacy_test PRIVATE CORVANE_TEST_OPENSSL)
  endif()
endif()

# LE privacy between two stacks (privacy_role.cpp), on hub time.
corvane_add_test(btm_privacy_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/privacy_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
