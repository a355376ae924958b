corvane_add_test(devctl_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/devctl_coex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devctl_identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devctl_reset_test.cpp
  LIBS corvane_btm_devctl corvane_sim)
