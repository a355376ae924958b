# The two service work queues: the BLE task queue and the BSV2 command queue.
corvane_add_library(host_queues
  SOURCES ble_task_event.cpp ble_task_queue.cpp bsv2_queue.cpp
  LIBS corvane_host_log corvane_os_clock)
