# The vCard codec of the object push and phone book profiles.
corvane_add_library(bta_op_vcard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_op_vcard.cpp
  LIBS corvane_sdp corvane_base_trace)
