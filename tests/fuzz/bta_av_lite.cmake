# The AV source's handler of light-stack IPC events, with two audio streams in a state the input
# picks and AVDTP, L2CAP and BTM stand-ins below.
corvane_add_fuzzer(fuzz_bta_av_lite SOURCES fuzz_bta_av_lite.cpp LIBS corvane_bta_av corvane_layers)
