corvane_add_test(hci_transport_test
  SOURCES
    transport_text_test.cpp transport_framing_test.cpp transport_usb_test.cpp
    transport_hcisu_test.cpp transport_sim_test.cpp
  LIBS corvane_hci_transport corvane_sim
  LABELS tsan)
