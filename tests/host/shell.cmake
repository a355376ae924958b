corvane_add_test(host_shell_log_test SOURCES shell_log_test.cpp LIBS corvane_host_shell
                 LABELS tsan)
corvane_add_test(host_shell_main_test SOURCES shell_main_test.cpp LIBS corvane_host_shell
                 LABELS tsan)
