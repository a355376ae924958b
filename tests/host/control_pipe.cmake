corvane_add_test(host_control_pipe_test SOURCES control_pipe_test.cpp
  LIBS corvane_host_orchestration LABELS tsan)
