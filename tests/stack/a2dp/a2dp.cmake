corvane_add_test(a2d_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/a2d_sbc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/a2d_codec_info_test.cpp
  LIBS corvane_a2dp)
# The A2DP and VDP records and searches between two stacks over the simulated air, each in its own
# process (the stack node's AV SDP roles, av_sdp_role.cpp), on hub time.
corvane_add_test(av_sdp_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/av_sdp_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
