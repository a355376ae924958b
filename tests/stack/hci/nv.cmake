corvane_add_test(nv_test SOURCES nv_test.cpp LIBS corvane_hci_nv)
