# The AV sink against a connected peer: AVRCP messages and AVDTP media and stream events, with the
# layers below scripted.
corvane_add_fuzzer(fuzz_bta_avk SOURCES fuzz_bta_avk.cpp LIBS corvane_bta_av corvane_layers)
