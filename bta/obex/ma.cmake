# The message access objects: the bMessage model with its text writer and reader, the text streams
# with their file call-outs, the MAP names and handles, and the listing and event-report texts.
corvane_add_library(bta_ma
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_ma_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ma_bmsg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_ma_obj.cpp
  LIBS corvane_bta_sys corvane_gki corvane_base_trace)
