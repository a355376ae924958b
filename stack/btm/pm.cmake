# Power modes of the BR/EDR links: the parties' wishes, their merge, the mode commands.
corvane_add_library(btm_pm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_pm.cpp
  LIBS corvane_btm_devctl corvane_btm_acl corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
