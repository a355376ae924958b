# The stack's binary trace: compact records in a RAM buffer, and the light stack's records
# unpacked from their IPC event.
corvane_add_library(bttrc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bttrc.cpp
  LIBS corvane_gki corvane_base_trace)
