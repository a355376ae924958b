corvane_add_fuzzer(fuzz_nv_load SOURCES fuzz_nv_load.cpp LIBS corvane_hci_nv)
