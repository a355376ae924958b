corvane_add_library(host_trace SOURCES trace.cpp LIBS corvane_base_trace)
