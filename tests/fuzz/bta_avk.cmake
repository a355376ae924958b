# The AV sink with the sink application's call-outs and callback against a connected peer: AVRCP
# messages and AVDTP media and stream events, with the layers below scripted.
corvane_add_fuzzer(fuzz_bta_avk SOURCES fuzz_bta_avk.cpp LIBS corvane_app_profiles corvane_bta_av corvane_layers)
