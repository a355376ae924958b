// What the profile applications call in the test-file media streaming and the sample UI, which
// come later: a seam table whose defaults do nothing (answers: false, 0, or the AVRCP status 4 of
// success for an added item), except the ID3v2 skip, which is the playback's bounded parser. The
// streaming fills it in its own install function. The codec busy level and the stack-switch sync
// request are the device manager's (btapp_dm_ui).
#pragma once

#include <cstdio>

#include "base/bt_types.h"

struct tBTAPP_MEDIA_SEAM {
  void (*btui_av_file_init)();
  void (*btui_audio_read_cfg11)(UINT8 flag);
  BOOLEAN (*btui_av_audio_resume_play)();
  void (*btui_av_audio_chk_start1)();
  void (*btui_av_set_start_pending)();
  void (*btui_av_recfg_done)();
  BOOLEAN (*btui_av_recfg_pending)();
  UINT8 (*btui_av_chk_recfg_needed)(UINT8 handle);
  void (*btui_av_read_cur_metadata)();
  void (*btui_av_open_cur_item)();
  void (*btui_av_audio_stop1)();
  UINT8 (*btui_av_add_now_play_item)(int index, const char* p_media_name, const char* p_meta_name);
  void (*btui_av_remove_now_playing_items)();
  void (*btui_platform_av_remote_cmd)(UINT8 rc_handle, UINT8 op_id, UINT8 key_state, BOOLEAN from_play);
  UINT32 (*btui_av_skip_id3_hdr)(std::FILE* p_file);
  UINT8 (*btui_codec_get_busy_level)();
  // The next media buffer of the file being streamed (the AV source's data call-out), or null.
  void* (*btui_av_src_data)(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
  // The AV source's audio stream call-outs: opened (again after a reconfiguration) with its
  // configuration and MTU, started, stopped or suspended, closed.
  void (*btui_av_src_open)(UINT8 handle, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu);
  void (*btui_av_src_start)(UINT8 handle, UINT8 codec_type, const UINT8* p_codec_info);
  void (*btui_av_src_stop)(UINT8 handle);
  void (*btui_av_src_close)(UINT8 handle);
};
extern tBTAPP_MEDIA_SEAM btapp_media_seam;
// Puts the do-nothing defaults back.
void btapp_media_seam_reset();

// The sample UI's script reports of the profile applications' events (the audio gateway's, the AV
// sink's and the message access callbacks'); the sample UI fills the table, null slots report
// nothing.
struct tBTAPP_SWRAP_REPORTS {
  void (*ag)(UINT16 code, const void* p_data);
  void (*avk)(UINT8 event, void* p_data);
  void (*map)(UINT16 code, const void* p_data);
};
extern tBTAPP_SWRAP_REPORTS btapp_swrap_reports;
void btui_app_swrap_map_report(UINT16 code, const void* p_data);
// For call-out slots that have nothing to do.
void btapp_noop_cback();
