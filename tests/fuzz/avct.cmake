corvane_add_fuzzer(fuzz_avct SOURCES fuzz_avct.cpp LIBS corvane_avrc corvane_layers)
