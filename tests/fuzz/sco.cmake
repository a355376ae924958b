corvane_add_fuzzer(fuzz_sco SOURCES fuzz_sco.cpp LIBS corvane_layers)
