# HCI transport: port base and receive framing, the USB port, transport selection and the HCI
# services task.
corvane_add_library(hci_transport
  SOURCES
    hci_transport_text.cpp hci_seams.cpp hci_port.cpp usb_port.cpp hci_transport.cpp hcisu.cpp
  LIBS corvane_gki corvane_os_driver corvane_base_trace corvane_os_clock corvane_os_thread)
