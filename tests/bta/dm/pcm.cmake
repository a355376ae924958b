# The PCM down-sampler against an independent model of its formulas.
corvane_add_test(bta_dm_pcm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcm_test.cpp
  LIBS corvane_bta_dm_pcm)
