# AVDTP wire helpers without channel or stream state: reader, packet counts, capability lengths,
# RTP, AL and RTCP headers.
corvane_add_library(avdt_wire
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_wire.cpp
  LIBS corvane_base_trace)
