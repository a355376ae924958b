corvane_add_library(os_clock SOURCES clock.cpp periodic_timer.cpp)
