corvane_add_library(hci_nv SOURCES nv_store.cpp LIBS corvane_host_trace corvane_os)
