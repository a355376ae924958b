corvane_add_test(host_ipc_test SOURCES ipc_test.cpp LIBS corvane_host_ipc corvane_os)
