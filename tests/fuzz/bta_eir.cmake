corvane_add_fuzzer(fuzz_bta_eir SOURCES fuzz_bta_eir.cpp LIBS corvane_layers)
