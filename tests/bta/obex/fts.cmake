# The file transfer server on two stacks (hub time): the stack node's fts-server role (the server
# application on the file call-outs) against the generic OBEX client and raw peer of the OBEX
# tests. The limit only ends a hang.
corvane_add_test(bta_fts_two_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fts_two_stack_test.cpp
  LIBS corvane_test_stack_harness corvane_sim corvane_os corvane_xml
  PROGRAMS stack_node
  WINE_SHARDS 2  # two to four minutes in one process under Wine
  TIMEOUT 3600)
