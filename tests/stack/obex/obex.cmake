# The packet layer, the text conversions and the layer's frame, in one process on GKI alone.
corvane_add_test(obx_hdrs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_hdrs_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_text_test.cpp
  LIBS corvane_obex corvane_layers)
corvane_add_test(obx_main_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obx_main_test.cpp
  LIBS corvane_obex corvane_layers)
