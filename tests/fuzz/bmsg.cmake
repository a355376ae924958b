corvane_add_fuzzer(fuzz_bmsg SOURCES fuzz_bmsg.cpp LIBS corvane_bta_ma corvane_xml corvane_gki)
