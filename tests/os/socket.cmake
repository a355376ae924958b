corvane_add_test(os_socket_test SOURCES socket_test.cpp LIBS corvane_os_socket LABELS tsan)
