corvane_add_fuzzer(fuzz_wav SOURCES fuzz_wav.cpp LIBS corvane_app_media)
