# Audio routing and the GPS stub on the running stack, with recording fakes below the module.
corvane_add_test(bta_rt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rt_stack_test.cpp
  LIBS corvane_layers corvane_hci_startup corvane_sim corvane_os)
