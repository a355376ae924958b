# Our AV sink against our AV source on two stacks over the simulated air (the stack node's avk
# roles, avk_role.cpp), on hub time. The limit only ends a hang.
if(TARGET stack_node)
  target_link_libraries(stack_node PRIVATE corvane_bta_av)
endif()
corvane_add_test(bta_avk_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avk_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os
  PROGRAMS stack_node
  TIMEOUT 3600)
# The tone's PCM is measured against libsbc's decode of the frames the source sent: native only,
# as the WAV-file device is.
if(TARGET bta_avk_two_stack_test AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSBC REQUIRED IMPORTED_TARGET sbc)
  target_link_libraries(bta_avk_two_stack_test PRIVATE corvane_sbc PkgConfig::LIBSBC)
endif()
