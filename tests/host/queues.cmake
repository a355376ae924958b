corvane_add_test(host_queues_test SOURCES queues_test.cpp LIBS corvane_host_queues LABELS tsan)
corvane_add_test(host_waits_test SOURCES waits_test.cpp LIBS corvane_host_queues LABELS tsan)
