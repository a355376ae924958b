corvane_add_test(btm_acl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acl_test.cpp
  LIBS corvane_layers)
corvane_add_test(btm_acl_procedures_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acl_procedures_test.cpp
  LIBS corvane_layers)
