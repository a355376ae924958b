// What the test-file streaming asks of the AV source application, its AV call-outs and the
// application task: one table, filled with the real operations by btui_av_calls_reset(), so that a
// test can record them.
#pragma once

#include "base/bt_types.h"

struct tBTUI_AV_CALLS {
  void (*send_notification)(UINT8 event_id);  // AVRCP notification to the registered controllers
  void (*set_play_status)(UINT8 status);
  void (*send_mmi_event)(UINT16 event);       // the AV menus' events
  void (*start_stream)();
  void (*stop_stream)();
  void (*av_stop)(BOOLEAN suspend);            // BTA_AvStop
  void (*set_file_codec_info)(const UINT8* p_codec_info);
  const UINT8* (*get_cur_codec_info)();
  BOOLEAN (*get_peer_cfg)(UINT8 codec_type, UINT8* p_codec_info);
  BOOLEAN (*chk_reconfig_4file_chg)();
  BOOLEAN (*reconfig_4file)();
  UINT8 (*reconfig)(UINT8 handle);
  UINT8 (*get_need_recfg)(UINT8 handle);
  void (*update_busy_level)(UINT8 level);
  void (*send_media_key)(UINT8 key, BOOLEAN up);
  // Has the application task call `p_fn`; FALSE when nothing could be posted.
  BOOLEAN (*post_to_task)(void (*p_fn)());
  void (*close_cur_stream)();  // closes the AV connection of the current stream handle
  // Hands the lite-stack sync record to the platform; FALSE when sent. The platform has no
  // transport to the lite stack: its stub answers TRUE.
  BOOLEAN (*platform_send)(UINT16 len, const UINT8* p_rec);
};
extern tBTUI_AV_CALLS btui_av_calls;
void btui_av_calls_reset();
