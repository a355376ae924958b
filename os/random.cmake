# The system's cryptographic random source.
corvane_add_library(os_random
  NATIVE_SOURCES native/random.cpp
  WIN32_SOURCES win32/random.cpp)
if(WIN32)
  target_link_libraries(corvane_os_random PUBLIC bcrypt)
endif()
