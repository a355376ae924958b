corvane_add_fuzzer(fuzz_inquiry SOURCES fuzz_inquiry.cpp LIBS corvane_layers)
