corvane_add_test(host_queues_test SOURCES queues_test.cpp LIBS corvane_host_queues LABELS tsan)
