# AVDTP signalling messages (build, send in packets, reassemble, parse, match, route) and the media
# and reporting transport of open streams. They run inside the channel and stream machines of the
# AVDTP core, which links them in.
corvane_add_library(avdt_msg
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/avdt_msg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avdt_media.cpp
  LIBS corvane_avdt_wire corvane_l2cap corvane_btu corvane_gki corvane_base_trace)
# The message and media layer and the core call each other; the core's library (when built) comes
# after this one on every link line that needs both.
if(TARGET corvane_avdt)
  target_link_libraries(corvane_avdt_msg PUBLIC corvane_avdt)
endif()
