# BTA utilities: text helpers and the class-of-device update.
corvane_add_library(bta_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_utils.cpp
  LIBS corvane_btm_devctl corvane_gki)
