corvane_add_test(host_shell_log_test SOURCES shell_log_test.cpp LIBS corvane_host_shell)
# Under Wine the wide log's switches are the service's own global names: a running service reads
# and acknowledges them.
corvane_service_lock(host_shell_log_test)
corvane_add_test(host_shell_main_test SOURCES shell_main_test.cpp LIBS corvane_host_shell)
