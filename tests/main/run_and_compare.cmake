# Runs PROGRAM (through EMULATOR) with ARGS and compares its exit code and its standard output,
# with line ends made uniform, against the file EXPECTED.
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc EQUAL EXPECTED_RC)
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECTED_RC}\n${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "output differs:\n[${out}]\nexpected:\n[${expected}]")
endif()
