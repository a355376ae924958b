corvane_add_fuzzer(fuzz_att SOURCES fuzz_att.cpp LIBS corvane_bta_gatts corvane_layers)
