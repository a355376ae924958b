corvane_add_fuzzer(fuzz_trace_hci SOURCES fuzz_trace_hci.cpp LIBS corvane_stack_trace)
if(TARGET fuzz_trace_hci)
  target_compile_definitions(fuzz_trace_hci PRIVATE CORVANE_TRACE_DEFS_SOURCE="${CORVANE_TRACE_DEFS_SOURCE}")
endif()
