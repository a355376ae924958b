# The device inventory of the driver report: SetupAPI and the registry on Windows, nothing elsewhere.
corvane_add_library(os_inventory
  SOURCES inventory.cpp
  WIN32_SOURCES win32/inventory.cpp
  NATIVE_SOURCES native/inventory.cpp)
if(WIN32)
  target_link_libraries(corvane_os_inventory PUBLIC setupapi advapi32)
endif()
