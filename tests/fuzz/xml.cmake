corvane_add_fuzzer(fuzz_xml SOURCES fuzz_xml.cpp LIBS corvane_xml corvane_gki)
