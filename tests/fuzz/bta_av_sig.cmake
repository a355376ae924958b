# AVDTP signalling from a connected peer with the AV source module on top: the real AVDTP core and
# L2CAP below it, the stream brought into each state first (avdt_fuzz_peer.h).
corvane_add_fuzzer(fuzz_bta_av_sig SOURCES fuzz_bta_av_sig.cpp LIBS corvane_bta_av corvane_avdt corvane_layers)
