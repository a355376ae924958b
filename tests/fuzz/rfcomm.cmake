corvane_add_fuzzer(fuzz_rfcomm SOURCES fuzz_rfcomm.cpp LIBS corvane_layers)
