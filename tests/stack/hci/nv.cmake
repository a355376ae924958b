corvane_add_test(nv_test SOURCES nv_test.cpp LIBS corvane_hci_nv corvane_os_spawn)
if(BUILD_TESTING AND NOT CORVANE_FUZZ)
  # The program the save-interruption test stops at each step of a save.
  add_executable(nv_save_victim ${CMAKE_CURRENT_LIST_DIR}/nv_save_victim.cpp)
  target_include_directories(nv_save_victim PRIVATE ${CORVANE_ROOT})
  target_link_libraries(nv_save_victim PRIVATE corvane_hci_nv)
  add_dependencies(nv_test nv_save_victim)
endif()
