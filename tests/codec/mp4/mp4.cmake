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
corvane_add_test(mp4_codec_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_codec_config_test.cpp
  LIBS corvane_codec_mp4)
# Headers from ffmpeg's encoders against ffmpeg's own reading of them (natively: the tools are
# the oracle).
corvane_add_test(mp4_headers_oracle_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_headers_oracle_test.cpp
  LIBS corvane_codec_mp4)
corvane_add_test(mp4_sample_entries_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_sample_entries_test.cpp
  LIBS corvane_codec_mp4)
# The reader on files made by ffmpeg, against ffprobe's packets (natively: the tools are the
# oracle).
corvane_add_test(mp4_reader_ffprobe_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_reader_ffprobe_test.cpp
  LIBS corvane_codec_mp4)
corvane_add_test(mp4_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_reader_test.cpp
  LIBS corvane_codec_mp4)
# Writer states finished into files that ffprobe (natively) and our reader read back.
corvane_add_test(mp4_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_writer_test.cpp
  LIBS corvane_codec_mp4)
corvane_add_test(mp4_es_stats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_es_stats_test.cpp
  LIBS corvane_codec_mp4)
