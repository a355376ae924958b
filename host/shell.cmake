corvane_add_library(host_shell
  SOURCES console.cpp seams.cpp instance_lock.cpp service_threads.cpp service_main.cpp
  LIBS corvane_host_log corvane_host_trace corvane_os corvane_os_clock)
