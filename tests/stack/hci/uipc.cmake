corvane_add_test(uipc_test SOURCES uipc_test.cpp LIBS corvane_uipc LABELS tsan)
