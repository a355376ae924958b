# Inquiry, EIR data, remote names and scan modes on the BTU's dispatcher, the test playing the
# controller.
corvane_add_test(btm_inq_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inq_test.cpp
  LIBS corvane_btm_inq)
