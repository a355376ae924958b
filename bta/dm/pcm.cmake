# The PCM down-sampler for SCO (8000 Hz mono out of the usual PC formats).
corvane_add_library(bta_dm_pcm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_dm_pcm.cpp)
