# MP4 files: the byte stream under the atom reader and writer.
corvane_add_library(codec_mp4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_stream.cpp ${CMAKE_CURRENT_LIST_DIR}/mp4_atom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_atom_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_movie_atoms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_bitstream.cpp ${CMAKE_CURRENT_LIST_DIR}/mp4_descriptor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_sample_entries.cpp ${CMAKE_CURRENT_LIST_DIR}/mp4_sample_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/mp4_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_es_stats.cpp
  LIBS corvane_os)
