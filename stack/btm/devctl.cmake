# Device control: controller reset and read-out, local identity, vendor extension, coexistence.
corvane_add_library(btm_devctl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/btm_coex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_devctl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_devctl_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_vendor.cpp
  LIBS corvane_btu corvane_gki corvane_host_trace)
