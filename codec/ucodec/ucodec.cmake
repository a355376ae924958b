# The sink's wave output: SBC decode into pool-9 buffers played on the wave-out device.
corvane_add_library(ucodec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucodec.cpp
  LIBS corvane_sbc corvane_gki corvane_base_trace corvane_os corvane_os_wave_out)
