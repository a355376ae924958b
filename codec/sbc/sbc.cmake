# The SBC encoder and decoder, and the frame layout they share.
corvane_add_library(sbc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sbc_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_encoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sbc_decoder.cpp
  LIBS corvane_a2dp)
