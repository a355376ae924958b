# The message access objects: the bMessage model, writer and reader (with a grammar checker as the
# oracle), the streams, the names and the handles.
corvane_add_test(bta_ma_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_ma_bmsg_test.cpp
  LIBS corvane_bta_ma corvane_gki)
# The listing and report texts byte for byte, and read back through our XML readers.
corvane_add_test(bta_ma_obj_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_ma_obj_test.cpp
  LIBS corvane_bta_ma corvane_xml corvane_gki)

# The same texts against libexpat and xmllint.
find_package(EXPAT QUIET)
corvane_add_test(bta_ma_oracle_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_ma_oracle_test.cpp
  LIBS corvane_bta_ma corvane_gki EXPAT::EXPAT)
