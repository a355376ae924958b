corvane_add_library(host_trace SOURCES trace.cpp LIBS corvane_os_clock)
