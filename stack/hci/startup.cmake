# Stack start-up and shut-down: BTA_InitializeBluetooth, BTA_DeInitializeBluetooth, the tick thread.
corvane_add_library(hci_startup
  SOURCES bte_startup.cpp
  LIBS corvane_btu corvane_hci_transport corvane_hci_nv corvane_gki corvane_base_trace corvane_os_clock corvane_os_driver corvane_os_thread)
