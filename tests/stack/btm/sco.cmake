# SCO and eSCO links on the L2CAP fixture, the test playing the controller.
corvane_add_test(btm_sco_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sco_test.cpp
  LIBS corvane_layers)
