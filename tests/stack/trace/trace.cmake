# The decoders' frame and field printers against their exact lines; the lock under two threads.
corvane_add_test(trace_printers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/printers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp
  LIBS corvane_stack_trace
  LABELS tsan)

# The layer row: decoders registered and the data switch set unless CORVANE_WITHOUT_TRACE.
corvane_add_test(trace_layer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_test.cpp
  LIBS corvane_layers corvane_hci_transport corvane_stack_trace)
if(TARGET trace_printers_test)
  target_compile_definitions(trace_printers_test PRIVATE
    CORVANE_TRACE_PRINTERS_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/printers_golden.txt")
endif()

# The EIR printer on inquiry results from the simulated air (the discovery roles of the stack
# node), read back field by field against tshark (natively only: the analyser is the point).
corvane_add_test(trace_eir_air_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eir_air_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os corvane_stack_trace
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still

# A stack process writes decoder lines into its trace, and none when started without the layer.
corvane_add_test(trace_node_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_trace_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os corvane_stack_trace
  PROGRAMS stack_node
  TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still

# The definition-file language: lexer table, negative corpus (defs_bad/expected.txt), good files.
corvane_add_test(trace_defs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/defs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/defs_load_test.cpp
  LIBS corvane_stack_trace corvane_os)
if(TARGET trace_defs_test)
  target_compile_definitions(trace_defs_test PRIVATE
    CORVANE_DEFS_BAD_FOLDER="${CMAKE_CURRENT_LIST_DIR}/defs_bad"
    CORVANE_TRACE_DEFS_SOURCE="${CORVANE_TRACE_DEFS_SOURCE}")
endif()

# Random valid files from the generator (tests/tools/defgen) parse without a report.
corvane_add_test(trace_defs_gen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/defs_gen_test.cpp
  LIBS corvane_stack_trace corvane_test_defgen)
if(TARGET trace_defs_gen_test)
  target_compile_definitions(trace_defs_gen_test PRIVATE
    CORVANE_TRACE_DEFS_SEEDS="${CORVANE_ROOT}/tests/fuzz/corpus/fuzz_trace_defs")
endif()

# The definition-driven decoder: the case table (defs_cases/cases.txt) and its bounds.
corvane_add_test(trace_defs_decoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/defs_decoder_test.cpp
  LIBS corvane_stack_trace corvane_os corvane_test_defgen)
if(TARGET trace_defs_decoder_test)
  target_compile_definitions(trace_defs_decoder_test PRIVATE
    CORVANE_DEFS_CASES="${CMAKE_CURRENT_LIST_DIR}/defs_cases/cases.txt"
    CORVANE_DEFDECODE_SEEDS="${CORVANE_ROOT}/tests/fuzz/corpus/fuzz_trace_defdecode"
    CORVANE_TRACE_DEFS_SOURCE="${CORVANE_TRACE_DEFS_SOURCE}")
endif()

# The HCI command and event decoders: golden lines of the edge cases and of one packet per family,
# the connection table, key material kept out, cut and overlong packets for every opcode and code.
corvane_add_test(trace_hci_decoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hci_decoder_test.cpp
  LIBS corvane_stack_trace corvane_os)
if(TARGET trace_hci_decoder_test)
  target_compile_definitions(trace_hci_decoder_test PRIVATE
    CORVANE_TRACE_HCI_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/hci_golden.txt"
    CORVANE_TRACE_DEFS_SOURCE="${CORVANE_TRACE_DEFS_SOURCE}")
endif()

# The SMP and ATT PDU decoders: golden lines of the edge cases and of one PDU per family, the
# frame lines' kinds, key material kept out, every opcode cut at every length.
corvane_add_test(trace_pdu_decoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdu_decoder_test.cpp
  LIBS corvane_stack_trace corvane_os)
if(TARGET trace_pdu_decoder_test)
  target_compile_definitions(trace_pdu_decoder_test PRIVATE
    CORVANE_TRACE_PDU_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/pdu_golden.txt")
endif()

# The analysers' oracle: captures from the simulated air decoded again and compared field by field
# with tshark and btmon (oracle_fields.txt); the lines the nodes wrote live equal the replay.
if(NOT WIN32)
  corvane_add_library(test_trace_oracle
    SOURCES ${CORVANE_ROOT}/tests/support/trace_oracle.cpp
    LIBS corvane_test_support corvane_stack_trace)
  corvane_add_test(trace_oracle_test NATIVE_ONLY
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/oracle_test.cpp
    LIBS corvane_test_trace_oracle corvane_test_stack_harness corvane_sim corvane_os corvane_stack_trace
    PROGRAMS stack_node
    TIMEOUT 3600)  # only ends a hang: the harness ends a run whose hub time stands still
  if(TARGET trace_oracle_test)
    target_compile_definitions(trace_oracle_test PRIVATE
      CORVANE_ORACLE_FIELDS="${CMAKE_CURRENT_LIST_DIR}/oracle_fields.txt"
      CORVANE_ORACLE_KNOWN="${CMAKE_CURRENT_LIST_DIR}/oracle_known.txt"
      CORVANE_TRACE_DEFS_SOURCE="${CORVANE_TRACE_DEFS_SOURCE}")
  endif()
endif()
