corvane_add_fuzzer(fuzz_bta_dg SOURCES fuzz_bta_dg.cpp LIBS corvane_bta_dg)
