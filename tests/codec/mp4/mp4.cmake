corvane_add_test(mp4_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_stream_test.cpp
  LIBS corvane_codec_mp4)
corvane_add_test(mp4_atom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_atom_test.cpp
  LIBS corvane_codec_mp4)
