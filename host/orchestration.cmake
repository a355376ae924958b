# Service orchestration: the thread table and its ordered stop, the minimal control pipe, the
# command-line clients and the driver report.
corvane_add_library(host_orchestration
  SOURCES server_threads.cpp control_pipe.cpp cli_client.cpp reports.cpp orchestration.cpp
  LIBS corvane_host_queues corvane_host_shell corvane_host_ipc corvane_host_log corvane_os_inventory
       corvane_os corvane_os_clock)
