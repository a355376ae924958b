corvane_add_test(l2c_api_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_api_test.cpp
  LIBS corvane_layers)
corvane_add_test(l2c_sig_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_sig_test.cpp
  LIBS corvane_layers)
corvane_add_test(l2c_ble_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_ble_test.cpp
  LIBS corvane_layers)
corvane_add_test(l2c_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_link_test.cpp
  LIBS corvane_layers)
corvane_add_test(l2c_fcr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_fcr_test.cpp
  LIBS corvane_layers)
corvane_add_test(l2c_sync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_sync_test.cpp
  LIBS corvane_layers corvane_sim)
corvane_add_test(l2c_multiav_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_multiav_test.cpp
  LIBS corvane_layers)
corvane_add_test(l2c_ucd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l2c_ucd_test.cpp
  LIBS corvane_layers)
