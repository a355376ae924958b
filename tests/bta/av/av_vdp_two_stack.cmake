# The video stream on two stacks on the simulated air (the stack node's av-video-source role on A;
# on B the AVDTP test application's video sink, or our AV sink's channel 1). The limit only ends a
# hang.
corvane_add_test(bta_av_vdp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/av_vdp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
