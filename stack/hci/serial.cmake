# Serial transports: byte queue, COM-port and external-DLL ports, USERIAL, the serial transport
# set and the baud-rate switch.
corvane_add_library(hci_serial
  SOURCES
    data_queue.cpp uart_port.cpp
    ext_port.cpp userial.cpp
    hcisu_h4.cpp hci_serial.cpp
  LIBS corvane_hci_transport corvane_btu corvane_os_serial corvane_os_driver)
