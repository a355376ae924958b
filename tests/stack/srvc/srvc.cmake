# The service engine against the scripted ATT peer, on the GATT fixture.
corvane_add_test(srvc_eng_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/srvc_eng_test.cpp
  LIBS corvane_srvc corvane_layers)
