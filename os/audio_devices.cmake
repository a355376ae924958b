# The audio endpoints and HID interfaces: Core Audio, SetupAPI and HID on Windows; natively null
# providers with nothing in them.
corvane_add_library(os_audio_devices
  SOURCES audio_endpoints.cpp hid.cpp
  NATIVE_SOURCES native/audio_devices.cpp
  WIN32_SOURCES win32/audio_endpoints.cpp win32/hid.cpp
  LIBS corvane_os)
if(WIN32)
  target_link_libraries(corvane_os_audio_devices PUBLIC ole32 uuid setupapi hid)
endif()
