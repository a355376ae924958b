# The protocol trace decoders: their frame, the field printers and the entry points that the
# trace layer registers into the transport, RFCOMM, SMP and GATT.
corvane_add_library(stack_trace
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/disp_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disp_named.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disp_vendor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disp_caps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disp_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disp_hci.cpp
  LIBS corvane_gki corvane_base_trace)
