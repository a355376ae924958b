corvane_add_fuzzer(fuzz_bnep SOURCES fuzz_bnep.cpp LIBS corvane_layers)
