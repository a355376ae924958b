corvane_add_library(host_ipc SOURCES ipc.cpp LIBS corvane_os)
