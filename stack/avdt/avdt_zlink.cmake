# The core and its signalling and media layer call each other: each library brings the other onto
# every link line (read after both are defined).
if(TARGET corvane_avdt AND TARGET corvane_avdt_msg)
  target_link_libraries(corvane_avdt PUBLIC corvane_avdt_msg)
endif()
