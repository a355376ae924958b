# The patch-RAM module (BTA id 42) and the file call-outs it reads patch files through.
corvane_add_library(bta_prm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bta_fs_co.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bta_prm_main.cpp
  LIBS corvane_hci_patch_ram corvane_bta_sys corvane_gki corvane_os)
