# A memory barrier across every thread of the process.
corvane_add_library(os_process_barrier
  NATIVE_SOURCES native/process_barrier.cpp
  WIN32_SOURCES win32/process_barrier.cpp)
