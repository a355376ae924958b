# The patch-RAM engine: patch-RAM start, write-RAM and launch-RAM over the vendor command path.
corvane_add_library(hci_patch_ram
  SOURCES patch_ram.cpp
  LIBS corvane_btu corvane_gki corvane_base_trace)
