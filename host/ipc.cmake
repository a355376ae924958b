corvane_add_library(host_ipc SOURCES ipc.cpp LIBS corvane_base_trace corvane_os corvane_os_clock)
