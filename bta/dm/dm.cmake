# The device manager's API and messages, its two message handlers with the seams of its later
# parts, and the BTA layer's install.
corvane_add_library(bta_dm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_dm_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_install.cpp
  LIBS corvane_bta_sys corvane_btu)
