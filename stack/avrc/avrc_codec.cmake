# The AVRCP metadata and browsing codec: command and response builders and parsers, and the
# validity checks they share. Below the AVRCP connection layer, which frames what it builds.
corvane_add_library(avrc_codec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/avrc_bld_ct.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_bld_tg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_pars_ct.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_pars_tg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avrc_utils.cpp
  LIBS corvane_avrc_types corvane_gki corvane_base_trace)
