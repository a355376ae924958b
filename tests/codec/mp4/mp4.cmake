corvane_add_test(mp4_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_stream_test.cpp
  LIBS corvane_codec_mp4)
corvane_add_test(mp4_atom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_atom_test.cpp
  LIBS corvane_codec_mp4)
# Files made by ffmpeg, their trees against ffprobe's reading and written back (natively: the
# tools are the oracle).
corvane_add_test(mp4_ffprobe_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_ffprobe_test.cpp
  LIBS corvane_codec_mp4)
corvane_add_test(mp4_kinds_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_kinds_test.cpp
  LIBS corvane_codec_mp4)
