# The decoders' frame and field printers against their exact lines; the lock under two threads.
corvane_add_test(trace_printers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/printers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp
  LIBS corvane_stack_trace
  LABELS tsan)
