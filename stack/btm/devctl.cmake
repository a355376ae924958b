# Device control: controller reset and read-out, local identity, vendor extension, coexistence.
corvane_add_library(btm_devctl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/btm_coex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_devctl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_devctl_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_vendor.cpp
  LIBS corvane_btu corvane_gki corvane_base_trace)

# Device control for callers outside the stack's tasks (the service's main thread).
corvane_add_library(btm_devctl_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_devctl_host.cpp
  LIBS corvane_btm_devctl corvane_gki corvane_os_clock)

# Device control wired to the ACL link layer and L2CAP.
corvane_add_library(btm_devctl_wiring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/btm_devctl_wiring.cpp
  LIBS corvane_btm_devctl corvane_btm_acl corvane_l2cap)

# Light-stack synchronisation: the IPC path, the switch state machine and the AVDTP part.
corvane_add_library(btm_sync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/btm_sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/btm_sync_avdt.cpp
  LIBS corvane_btm_devctl corvane_btu corvane_uipc corvane_bttrc corvane_gki corvane_base_trace)
