# BTU task, timer lists, HCI command flow and event dispatch, HCI command senders, vendor commands.
corvane_add_library(btu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/btm_vsc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btu_hcif.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btu_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btu_task.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hcicmds.cpp
  LIBS corvane_gki corvane_base_trace corvane_hci_transport)
