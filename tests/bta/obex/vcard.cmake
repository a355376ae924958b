# The vCard codec: building with the filter, parsing, the selector, the property lookup and the
# card count; and cards exchanged both ways with python3-vobject as the independent reader/writer.
corvane_add_test(bta_op_vcard_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_op_vcard_test.cpp
  LIBS corvane_bta_op_vcard)
corvane_add_test(bta_op_vobject_test
  NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bta_op_vobject_test.cpp
  LIBS corvane_bta_op_vcard)
if(TARGET bta_op_vobject_test)
  target_compile_definitions(bta_op_vobject_test PRIVATE CORVANE_VOBJECT_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/vcard_vobject.py")
endif()
