# The AVDTP records shared by its halves, and the counting stand-in of the binary API trace.
corvane_add_library(avdt_bttrc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avdt_bttrc.cpp
  LIBS corvane_gki corvane_base_trace)
