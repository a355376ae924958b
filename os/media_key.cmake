# Media keys for the desktop's player: Win32 keybd_event; natively a recorder.
corvane_add_library(os_media_key
  NATIVE_SOURCES native/media_key.cpp
  WIN32_SOURCES win32/media_key.cpp)
