corvane_add_library(host_log
  SOURCES host_paths.cpp service_log.cpp
  LIBS corvane_host_trace corvane_os corvane_os_clock)
