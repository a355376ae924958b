corvane_add_fuzzer(fuzz_hid SOURCES fuzz_hid.cpp LIBS corvane_hidh corvane_hidd corvane_layers)
