# Thread priority and the system timer resolution.
corvane_add_library(os_thread
  NATIVE_SOURCES native/thread.cpp
  WIN32_SOURCES win32/thread.cpp)
if(WIN32)
  target_link_libraries(corvane_os_thread PUBLIC winmm)
endif()
