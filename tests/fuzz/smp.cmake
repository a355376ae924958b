corvane_add_fuzzer(fuzz_smp SOURCES fuzz_smp.cpp LIBS corvane_layers)
