# The BTA HID host: its device blocks, the device-type table, the boot-report parser and the
# device manager's power-management queries.
corvane_add_library(bta_hh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_hh_utils.cpp
  LIBS corvane_bta_dm corvane_btm_acl corvane_gki corvane_base_trace)
