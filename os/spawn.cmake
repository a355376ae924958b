# Child processes for multi-process test harnesses.
corvane_add_library(os_spawn
  NATIVE_SOURCES native/spawn.cpp
  WIN32_SOURCES win32/spawn.cpp)
