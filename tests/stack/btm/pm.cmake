# Power modes on the BTU's dispatcher, the test playing the controller.
corvane_add_test(btm_pm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pm_test.cpp
  LIBS corvane_layers)
