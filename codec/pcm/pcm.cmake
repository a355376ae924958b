# Source-side media helpers: payload headers and the up-sampler.
corvane_add_library(av_media
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/av_media.cpp
  LIBS corvane_a2dp corvane_base_trace)
