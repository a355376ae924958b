# The mutexes and condition variable of os/sync.h: standard aliases elsewhere, so a library of their
# own on Windows only, which every library of the tree links there (cmake/Corvane.cmake).
if(WIN32)
  corvane_add_library(os_sync WIN32_SOURCES win32/sync.cpp)
endif()
