# The whole AVDTP core on the L2CAP callbacks it registered, its streams brought into each state
# by a peer playing the procedures (avdt_fuzz_peer.h).
corvane_add_fuzzer(fuzz_avdt_sig SOURCES fuzz_avdt_sig.cpp LIBS corvane_avdt corvane_layers)
corvane_add_fuzzer(fuzz_avdt_media SOURCES fuzz_avdt_media.cpp LIBS corvane_avdt corvane_layers)
