corvane_add_test(rfc_frames_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_frames_test.cpp
  LIBS corvane_rfcomm)
corvane_add_test(rfc_mx_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_mx_test.cpp
  LIBS corvane_rfcomm corvane_layers)
corvane_add_test(rfc_port_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rfc_port_test.cpp
  LIBS corvane_rfcomm corvane_layers)
