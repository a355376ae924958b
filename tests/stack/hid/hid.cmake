# The HID host core in one process on the security fixture: the test plays the device's L2CAP on
# the control and interrupt PSMs.
corvane_add_test(hidh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidh_test.cpp
  LIBS corvane_hidh corvane_layers)
corvane_add_test(hidd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidd_test.cpp
  LIBS corvane_hidd corvane_layers)
