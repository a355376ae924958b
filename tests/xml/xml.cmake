# The XML parser core and the listing objects: event rows, every chunking of the corpus, the
# writers' exact texts and the readers.
corvane_add_test(xml_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_parse_test.cpp ${CMAKE_CURRENT_LIST_DIR}/xml_listing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/xml_map_test.cpp
  LIBS corvane_xml corvane_gki)
if(TARGET xml_test)
  target_compile_definitions(xml_test PRIVATE CORVANE_XML_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()

# The same texts against independent tools: libexpat's events and xmllint's validation.
find_package(EXPAT QUIET)
corvane_add_test(xml_oracle_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_oracle_test.cpp
  LIBS corvane_xml corvane_gki EXPAT::EXPAT)
if(TARGET xml_oracle_test)
  target_compile_definitions(xml_oracle_test PRIVATE CORVANE_XML_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
