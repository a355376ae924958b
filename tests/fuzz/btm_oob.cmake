corvane_add_fuzzer(fuzz_btm_oob SOURCES fuzz_btm_oob.cpp LIBS corvane_layers)
