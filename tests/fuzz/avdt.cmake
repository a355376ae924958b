# The AVDTP signalling message layer and the media transport over the stand-in core of their tests.
corvane_add_fuzzer(fuzz_avdt_sig
  SOURCES fuzz_avdt_sig.cpp ../stack/avdt/avdt_msg_fixture.cpp
  LIBS corvane_avdt_msg)
corvane_add_fuzzer(fuzz_avdt_media
  SOURCES fuzz_avdt_media.cpp ../stack/avdt/avdt_msg_fixture.cpp
  LIBS corvane_avdt_msg)
