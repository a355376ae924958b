# The platform layer: Win32 backend on Windows, native stand-ins elsewhere.
corvane_add_library(os
  SOURCES text.cpp pipe.cpp fs.cpp
  WIN32_SOURCES
    win32/text.cpp win32/fs.cpp win32/lock_file.cpp win32/version.cpp win32/shared_memory.cpp
    win32/window.cpp win32/pipe.cpp win32/pipe_security.cpp win32/process.cpp
  NATIVE_SOURCES
    native/text.cpp native/fs.cpp native/lock_file.cpp native/version.cpp native/shared_memory.cpp
    native/window.cpp native/pipe.cpp native/process.cpp
  LIBS corvane_os_clock)
if(WIN32)
  target_link_libraries(corvane_os PUBLIC advapi32 user32 version)
else()
  # No version resource off Windows: the project version is built in instead.
  set(corvane_version_defs "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(value "${PROJECT_VERSION_${part}}")
    if(value STREQUAL "")
      set(value 0)
    endif()
    list(APPEND corvane_version_defs "CORVANE_VERSION_${part}=${value}")
  endforeach()
  set_source_files_properties(native/version.cpp PROPERTIES COMPILE_DEFINITIONS "${corvane_version_defs}")
endif()
