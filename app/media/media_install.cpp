/*
 * Fills two tables of callbacks, btapp_media_seam for the profiles and btapp_dm_ui for the device
 * manager, with the media functions, so that those layers call media code through the tables. The
 * fill starts nothing itself; playing, streaming and bit rate changes happen when a table entry is
 * called. The metadata file finder is handed over by a registration call instead of a table entry.
 */
#include "app/media/media_install.h"

#include "app/media/btui_av_file.h"
#include "app/dm/btapp_dm.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_src.h"
#include "app/media/btui_av_sync.h"
#include "app/media/btui_codec.h"
#include "app/profiles/btapp_media_seam.h"
#include "host/btui_cfg_av_meta.h"

void btui_av_media_seam_install() {
  tBTAPP_MEDIA_SEAM& s = btapp_media_seam;
  s.btui_av_file_init = btui_av_file_init;
  // The argument of this entry is dropped: whatever the caller passes, the reader gets null.
  s.btui_audio_read_cfg11 = [](UINT8) { btui_audio_read_cfg11(nullptr); };
  s.btui_av_audio_resume_play = btui_av_audio_resume_play;
  s.btui_av_audio_chk_start1 = btui_av_audio_chk_start1;
  s.btui_av_set_start_pending = btui_av_set_start_pending;
  s.btui_av_recfg_done = btui_av_recfg_done;
  s.btui_av_recfg_pending = btui_av_recfg_pending;
  s.btui_av_chk_recfg_needed = btui_av_chk_recfg_needed;
  s.btui_av_read_cur_metadata = btui_av_read_cur_metadata;
  s.btui_av_open_cur_item = btui_av_open_cur_item;
  s.btui_av_audio_stop1 = btui_av_audio_stop1;
  s.btui_platform_av_remote_cmd = btui_platform_av_remote_cmd;
  btapp_media_seam.btui_av_add_now_play_item = btui_av_add_now_play_item;
  btapp_media_seam.btui_av_remove_now_playing_items = btui_av_remove_now_playing_items;
  s.btui_codec_get_busy_level = btui_codec_get_busy_level;
  // The AV source's stream plays the now-playing items.
  s.btui_av_src_open = btui_av_src_open;
  s.btui_av_src_start = btui_av_src_start;
  s.btui_av_src_stop = btui_av_src_stop;
  s.btui_av_src_close = btui_av_src_close;
  s.btui_av_src_data = btui_av_src_data;
  btui_cfg_register_md_file_finder(btui_av_find_md_file);
  // Every busy-level event of the stack reaches the encoders' bit rate from here on.
  btapp_dm_ui.btui_codec_update_busy_level = btui_codec_update_busy_level;
  btapp_dm_ui.btui_av_send_sync_request = [](UINT8 op) { btui_av_send_sync_request(op); };
}

host::ServiceInstall corvane_install_app_media() {
  btui_av_media_seam_install();
  // The work lies in the tables filled above, so the returned value is empty.
  return {};
}
