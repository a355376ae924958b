# The packet layer, the text conversions and the layer's frame, in one process on GKI alone.
corvane_add_test(obx_hdrs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_hdrs_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_text_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_client_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_server_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_auth_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_auth_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_session_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_main_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_main_test.cpp
  LIBS corvane_obex corvane_layers)
# Two stacks on the simulated air (hub time), each in its own process: the OBEX transport roles of
# the stack node (obex_role.cpp) over RFCOMM and L2CAP ERTM.
corvane_add_test(obex_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obex_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  WINE_SHARDS 3  # two to four minutes in one process under Wine
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
# The test profile's client and server (obex_profile_role.cpp) on two stacks, hub time.
corvane_add_test(obex_profile_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obex_profile_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  WINE_SHARDS 4  # two to four minutes in one process under Wine
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
