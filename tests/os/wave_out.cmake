corvane_add_test(os_wave_out_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_out_test.cpp LIBS corvane_os_wave_out LABELS tsan)
