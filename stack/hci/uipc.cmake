# UIPC channels: the channel-1 loopback and the channel-2 GPS server task.
corvane_add_library(uipc
  SOURCES uipc.cpp
  LIBS corvane_gki corvane_base_trace corvane_os_socket)
