# The BTA AV source (module 17): its API, dispatch and state machines, registration and links, the
# registration arbiter shared with the sink, the remote-control channel, the audio stream actions,
# the light-stack synchronisation, the call-outs and the call-ins. Every source of the folder and
# of ar/ belongs to it, so a new file joins without editing this list.
file(GLOB corvane_bta_av_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/ar/*.cpp)
corvane_add_library(bta_av
  SOURCES ${corvane_bta_av_sources}
  LIBS corvane_bta_sys corvane_bta_utils corvane_avdt corvane_avct corvane_avrc corvane_avrc_codec
       corvane_a2dp corvane_a2dp_sdp corvane_vdp corvane_vdp_sdp corvane_l2cap corvane_btm_acl corvane_btm_devctl corvane_btm_sync
       corvane_sdp corvane_sbc corvane_ucodec corvane_av_media corvane_gki corvane_base_trace)
