corvane_add_fuzzer(fuzz_bta_rt SOURCES fuzz_bta_rt.cpp LIBS corvane_layers)
