corvane_add_test(startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS corvane_hci_startup corvane_stack_trace corvane_sim
  LABELS tsan)
